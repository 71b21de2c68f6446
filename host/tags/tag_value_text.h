// Tag values as text: what the user writes and what the output shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/tags/tag_entry.h"
#include "torvane/driver_interface.h"

namespace host {

// The slot of dataType filled from text; throws TextError when the text does not fit the type.
// Integers may be written in hex with 0x.
TagValue ParseValue(std::int16_t dataType, std::string_view text);

// The slot of dataType as text; floats with up to 7 significant digits. Signed shows a long as
// a signed number; Hex the register bits (a float's too).
std::string FormatValue(std::int16_t dataType, const TagValue& value,
                        Display display = Display::Plain);

// As FormatValue, but a JSON number (hex as a "0x..." string): floats exact to the bit (9
// digits), a NaN or infinity as the string "NaN", "Infinity" or "-Infinity".
std::string FormatJsonValue(std::int16_t dataType, const TagValue& value,
                            Display display = Display::Plain);

}  // namespace host
