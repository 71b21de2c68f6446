// --find-stations: which stations of a range answer on the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_line/options.h"
#include "host/scan/session.h"

namespace host {

struct FoundStation {
    std::int32_t station = 0;
    std::int32_t exceptionCode = 0;  // 0: answered with a value
};

// The response time-out to open the search with, for the time-out asked for: a station left
// unanswered costs the module's wait ((time-out / 10 + 1) steps of 10 ms) plus the 40 ms of
// quiet it keeps after a failed exchange, so the search waits that much less, and a silent
// station costs no more than the time-out asked for. Short time-outs are kept.
std::uint32_t SearchTimeoutMs(std::uint32_t timeoutMs);

// Reads holding register 1 of each station of the range through the session's driver, opened
// with SearchTimeoutMs (the first read only registers the address, the second polls), and keeps
// those that reply, with a value or an exception. An answer later than that shorter wait comes
// in the quiet before the next request, which discards it and counts it in the next station's
// trailing bytes: such a station, and the last one of the range when it was silent, are asked
// again on the port reopened with the full time-out. Stops early when a stop is asked for.
std::vector<FoundStation> FindStations(Session& session, IDeviceDriver* driver,
                                       const Options& options);

// "station 1 answers", "station 17 answers with exception 2, illegal data address", then
// "2 of 10 stations (1..10) answer"; or one {"stations":[...]} object.
std::string FormatFoundStations(const std::vector<FoundStation>& found, std::int32_t first,
                                std::int32_t last, bool json);

}  // namespace host
