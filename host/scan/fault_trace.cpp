/*
 * Builds one trace line from a failure reason and its place; the zero-based port index becomes a
 * COM number, so 0 gives COM1.
 */
#include "host/scan/fault_trace.h"

#include "trace/trace_log.h"

namespace host {

void TraceFault(std::int32_t portIndex, const char* direction, std::int32_t station,
                const std::string& reason) {
    if (reason.empty()) return;
    trace::Line("COM" + std::to_string(portIndex + 1), std::string(direction) + " Fault station " +
                                                           std::to_string(station) + ": " + reason);
}

}  // namespace host
