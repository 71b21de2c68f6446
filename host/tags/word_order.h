// The order of the two registers of a 32-bit value on the device, for torvane-scan's display.
// The module reads the register at the address as the low half and writes the high half there;
// a word order given makes both directions agree with the device.
#pragma once

#include <cstdint>

#include "torvane/driver_interface.h"

namespace host {

enum class WordOrder {
    Module,     // as the module reads and writes (not given)
    HighFirst,  // the register at the address holds the high half (mbpoll -B)
    LowFirst,   // the register at the address holds the low half
};

// A value the module read, as the device's order gives it.
TagValue FromModule(std::int16_t dataType, const TagValue& value, WordOrder order);
// A value to write, so that the module's write puts it on the device in that order.
TagValue ToModule(std::int16_t dataType, const TagValue& value, WordOrder order);

}  // namespace host
