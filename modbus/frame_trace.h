// Optional trace of the frames a driver sends and receives (the trace log of
// trace/trace_log.h): one line per frame with the port, the label, the length and the bytes in
// hex.
#pragma once

#include <cstdint>
#include <string_view>

namespace modbus {

void TraceFrameLine(std::string_view port, const char* label, const std::uint8_t* data,
                    std::int32_t length);

}  // namespace modbus
