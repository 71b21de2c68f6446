/*
 * Collects health counters per station from the driver's diagnostics interface and lays them out
 * as tables or as one JSON line. ReadStationStats asks for the station numbers first and then for
 * one StationHealth per number; the formatters work on that snapshot and never call the driver.
 * The tables for line extras and demotion appear only once one of their deciding counters is
 * nonzero, while the JSON carries the same fields for each station. Without a good reply there are
 * no response times, shown as "-" or null.
 */
#include "host/output/station_stats.h"

#include <algorithm>

#include "host/output/text_table.h"

namespace host {
namespace {

// Stands in msSinceLastGood for "no good reply yet". Printed as a number it would pass for a gap
// of about 49.7 days, so FormatStatsJson turns it into null.
constexpr std::uint32_t kNeverGood = 0xFFFFFFFFu;

// The names are written to the JSON as "last_fault", so renaming one changes what readers of that
// output have to match. A code without a case here comes out as "unknown".
const char* FaultName(std::int32_t fault) {
    switch (fault) {
        case LF_NONE:
            return "none";
        case LF_TIMEOUT:
            return "timeout";
        case LF_CRC:
            return "crc";
        case LF_MALFORMED:
            return "malformed";
        case LF_OTHER_STATION:
            return "other_station";
        case LF_EXCEPTION:
            return "exception";
        case LF_PORT_LOST:
            return "port_lost";
        case LF_DEMOTED:
            return "demoted";
        case LF_COLLISION:
            return "collision";
        case LF_ECHO:
            return "echo";
        case LF_NO_END:
            return "no_end";
    }
    return "unknown";
}

// An exception carries its code into the cell, so code 2 reads "exception 2"; the JSON keeps name
// and code in separate fields.
std::string LastFaultText(const StationHealth& h) {
    if (h.lastFault == LF_NONE) return "-";
    if (h.lastFault == LF_EXCEPTION) return "exception " + std::to_string(h.lastExceptionCode);
    return FaultName(h.lastFault);
}

// demoted is the state now, demotions the count so far. After two demotions a station in normal
// use shows "no (2x)", and one demoted with demotedForMs at 5000 shows "5000 ms (2x)".
std::string DemotionText(const StationHealth& h) {
    if (h.demoted == 0)
        return h.demotions == 0 ? "no" : "no (" + std::to_string(h.demotions) + "x)";
    return std::to_string(h.demotedForMs) + " ms (" + std::to_string(h.demotions) + "x)";
}

}  // namespace

// Also empty when the interface is there but reports no stations, or when asking for their count
// fails.
std::vector<StationHealth> ReadStationStats(IDeviceDriver* driver) {
    std::vector<StationHealth> stations;
    void* found = nullptr;
    // Nothing is held yet on this early return; from here on the reference has to be released
    // before leaving.
    if (driver->QueryInterface(IID_ITorvaneDiagnostics, &found) != S_OK || found == nullptr)
        return stations;
    auto* diagnostics = static_cast<ITorvaneDiagnostics*>(found);
    std::int32_t count = 0;
    std::vector<std::int32_t> numbers;
    if (diagnostics->GetStations(nullptr, 0, &count) == S_OK && count > 0) {
        numbers.resize(static_cast<std::size_t>(count));
        diagnostics->GetStations(numbers.data(), count, &count);
        // The number of stations may change between the two calls: 4 and then 3 leaves 3 entries,
        // 4 and then 6 leaves the 4 that had room.
        numbers.resize(std::min(numbers.size(), static_cast<std::size_t>(count)));
    }
    for (const std::int32_t station : numbers) {
        StationHealth health{};
        // Set before the call because the module reads it as input. The struct was zeroed first,
        // so a field the module does not fill reads as 0.
        health.size = sizeof(health);
        // A station whose query fails is left out, and the others are still reported.
        if (diagnostics->GetStationHealth(station, &health) == S_OK) stations.push_back(health);
    }
    diagnostics->Release();
    return stations;
}

// Tables under each other, each within 80 columns: the counters, the state, and what the line
// carried besides the replies and the repeats and splits, once there is any.
std::string FormatStatsTable(const std::vector<StationHealth>& stations) {
    // Titles and cells are matched by position alone, so a new column needs its title here and its
    // cell at the same place in the loop. The same goes for the other tables.
    std::vector<std::vector<std::string>> counters = {{"station", "requests", "good", "timeouts",
                                                       "crc", "malformed", "other", "exceptions",
                                                       "bad writes"}};
    std::vector<std::vector<std::string>> state = {
        {"station", "in a row", "last fault", "last ms", "mean ms", "since good", "demoted"}};
    // What the line carried besides the replies, and the request path's repeats and splits:
    // shown once there is any.
    std::vector<std::vector<std::string>> line = {
        {"station", "trailing bytes", "echoes", "collisions", "retries", "splits"}};
    // Rows are gathered for all stations, and the flags decide only after the loop whether a table
    // is printed. One retry on one station therefore shows the whole line table, zeros of the
    // others included.
    bool lineSeen = false;
    bool echoes = false;
    // What demotion did: shown once a station was demoted.
    std::vector<std::vector<std::string>> demotion = {
        {"station", "demotions", "refused while demoted", "failed probes"}};
    bool demotionSeen = false;
    for (const StationHealth& h : stations) {
        // The times alone cannot tell "no reply" from a reply within 0 ms, so the count of good
        // replies decides.
        const bool anyGood = h.goodReplies != 0;
        counters.push_back({std::to_string(h.station), std::to_string(h.requests),
                            std::to_string(h.goodReplies), std::to_string(h.timeouts),
                            std::to_string(h.crcErrors), std::to_string(h.malformedReplies),
                            std::to_string(h.otherStationReplies), std::to_string(h.exceptions),
                            std::to_string(h.failedWrites)});
        state.push_back({std::to_string(h.station), std::to_string(h.consecutiveFailures),
                         LastFaultText(h), anyGood ? std::to_string(h.lastResponseMs) : "-",
                         anyGood ? std::to_string(h.meanResponseMs) : "-",
                         anyGood ? std::to_string(h.msSinceLastGood) + " ms" : "never",
                         DemotionText(h)});
        line.push_back({std::to_string(h.station), std::to_string(h.trailingBytes),
                        std::to_string(h.echoesSeen), std::to_string(h.collisions),
                        std::to_string(h.retries), std::to_string(h.splits)});
        lineSeen = lineSeen || h.trailingBytes != 0 || h.echoesSeen != 0 || h.collisions != 0 ||
                   h.retries != 0 || h.splits != 0;
        // Kept apart from lineSeen: a retry or a collision shows the line table but must not bring
        // up the advice about Echo.
        echoes = echoes || h.echoesSeen != 0;
        demotion.push_back({std::to_string(h.station), std::to_string(h.demotions),
                            std::to_string(h.refusedWhileDemoted), std::to_string(h.failedProbes)});
        demotionSeen = demotionSeen || h.demotions != 0;
    }
    // These two are printed even without stations, as title rows alone.
    std::string text = "stations\n" + FormatColumns(counters) + FormatColumns(state);
    if (lineSeen) text += FormatColumns(line);
    if (demotionSeen) text += FormatColumns(demotion);
    if (echoes) text += "replies began with the request: this adapter echoes, set Echo=on\n";
    return text;
}

std::string FormatStatsJson(const std::vector<StationHealth>& stations) {
    std::string text = "{\"stats\":[";
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationHealth& h = stations[i];
        // Puts the comma in front of each field, so something must already stand in the object;
        // "station" is written first, without one, for that reason. The 64-bit parameter takes
        // signed and unsigned 32-bit counters without changing their value.
        const auto field = [&text](const char* name, std::int64_t value) {
            text += ",\"" + std::string(name) + "\":" + std::to_string(value);
        };
        text += std::string(i ? "," : "") + "{\"station\":" + std::to_string(h.station);
        field("requests", h.requests);
        field("good_replies", h.goodReplies);
        field("timeouts", h.timeouts);
        field("crc_errors", h.crcErrors);
        field("malformed_replies", h.malformedReplies);
        field("other_station_replies", h.otherStationReplies);
        field("exceptions", h.exceptions);
        field("last_exception_code", h.lastExceptionCode);
        field("failed_writes", h.failedWrites);
        field("consecutive_failures", h.consecutiveFailures);
        text += ",\"last_fault\":\"" + std::string(FaultName(h.lastFault)) + "\"";
        // null where the table shows "-": no good reply yet.
        const auto responseMs = [&text, &h](const char* name, std::uint32_t ms) {
            text += ",\"" + std::string(name) +
                    "\":" + (h.goodReplies != 0 ? std::to_string(ms) : std::string("null"));
        };
        responseMs("last_response_ms", h.lastResponseMs);
        responseMs("mean_response_ms", h.meanResponseMs);
        // Goes by the marker value itself, unlike responseMs, which goes by goodReplies.
        text += ",\"ms_since_last_good\":" + (h.msSinceLastGood == kNeverGood
                                                  ? std::string("null")
                                                  : std::to_string(h.msSinceLastGood));
        // A number in the struct but a boolean in the JSON, so it does not go through field.
        text += std::string(",\"demoted\":") + (h.demoted != 0 ? "true" : "false");
        field("demoted_for_ms", h.demotedForMs);
        field("demotions", h.demotions);
        field("refused_while_demoted", h.refusedWhileDemoted);
        field("failed_probes", h.failedProbes);
        field("trailing_bytes", h.trailingBytes);
        field("echoes_seen", h.echoesSeen);
        field("collisions", h.collisions);
        field("retries", h.retries);
        field("splits", h.splits);
        text += "}";
    }
    return text + "]}\n";
}

}  // namespace host
