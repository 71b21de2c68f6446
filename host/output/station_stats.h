// torvane-scan --stats: the module's counters per station, read through its diagnostics
// interface, as a table or as JSON.
#pragma once

#include <string>
#include <vector>

#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"

namespace host {

// Every station the driver has seen, ascending; empty when the module has no diagnostics.
std::vector<StationHealth> ReadStationStats(IDeviceDriver* driver);

std::string FormatStatsTable(const std::vector<StationHealth>& stations);
// One line: {"stats":[{"station":1,"requests":...},...]}
std::string FormatStatsJson(const std::vector<StationHealth>& stations);

}  // namespace host
