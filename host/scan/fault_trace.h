// torvane-scan --trace: after the module's frame lines, why a read or write failed.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// One line through the module's trace writer (standard error with --trace):
// "2026-05-04 10:11:12.345 COM1 Read Fault station 1: exception 2, illegal data address".
// Nothing for an empty reason.
void TraceFault(std::int32_t portIndex, const char* direction, std::int32_t station,
                const std::string& reason);

}  // namespace host
