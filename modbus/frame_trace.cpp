/*
 * Writes each frame as one hex line to the trace log; the driver's method adds only its own trace
 * name and leaves the formatting to the free function.
 */
#include "modbus/frame_trace.h"

#include <cstdio>
#include <string>

#include "modbus/modbus_rtu_driver.h"
#include "trace/trace_log.h"

namespace modbus {

void TraceFrameLine(std::string_view port, const char* label, const std::uint8_t* data,
                    std::int32_t length) {
    if (!trace::Enabled()) return;
    // Null data or a length of 0 or less is logged as a frame of 0 bytes.
    const std::int32_t count = data != nullptr && length > 0 ? length : 0;
    std::string line = std::string(label != nullptr ? label : "") + ' ' + std::to_string(count);
    for (std::int32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02X", data[i]);
        line += hex;
    }
    trace::Line(port, line);
}

}  // namespace modbus

void ModbusRtuDriver::TraceFrame(const char* label, const std::uint8_t* data,
                                 std::int32_t length) const {
    modbus::TraceFrameLine(traceName, label, data, length);
}
