// --find-stations: which stations of a range answer on the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "torvane/driver_interface.h"

namespace host {

struct FoundStation {
    std::int32_t station = 0;
    std::int32_t exceptionCode = 0;  // 0: answered with a value
};

// Reads holding register 1 of each station first..last through the open driver (the first read
// only registers the address, the second polls) and keeps those that reply, with a value or an
// exception. Stops early when a stop is asked for.
std::vector<FoundStation> FindStations(IDeviceDriver* driver, std::int32_t first,
                                       std::int32_t last);

// "station 1 answers", "station 17 answers with exception 2, illegal data address", then
// "2 of 10 stations (1..10) answer"; or one {"stations":[...]} object.
std::string FormatFoundStations(const std::vector<FoundStation>& found, std::int32_t first,
                                std::int32_t last, bool json);

}  // namespace host
