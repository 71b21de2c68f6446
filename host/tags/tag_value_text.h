// Tag values as text: what the user writes and what the output shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "torvane/driver_interface.h"

namespace host {

// The slot of dataType filled from text; throws TextError when the text does not fit the type.
// Integers may be written in hex with 0x.
TagValue ParseValue(std::int16_t dataType, std::string_view text);

// The slot of dataType as text; floats with up to 7 significant digits.
std::string FormatValue(std::int16_t dataType, const TagValue& value);

// As FormatValue, but a JSON number: floats exact to the bit (9 digits), null if not finite.
std::string FormatJsonValue(std::int16_t dataType, const TagValue& value);

}  // namespace host
