// Optional trace of the frames a driver sends and receives.
//
// TORVANE_TRACE unset: nothing is written. "-": one line per frame on standard error. Any
// other value: a file that the lines are appended to. The variable is read once, at the
// first frame; each line holds the UTC time, the label, the length and the bytes in hex.
#pragma once

#include <cstdint>

namespace modbus {

void TraceFrameLine(const char* label, const std::uint8_t* data, std::int32_t length);

}  // namespace modbus
