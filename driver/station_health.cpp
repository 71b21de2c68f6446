#include "driver/station_health.h"

namespace {

constexpr std::uint32_t kNeverGood = 0xFFFFFFFFu;

}  // namespace

void StationHealthTable::SetDemotion(std::uint32_t after, std::uint32_t forMs) {
    demoteAfter = after;
    demoteForMs = forMs;
}

bool StationHealthTable::Admit(std::int32_t station, bool write, std::uint32_t now) {
    if (demoteAfter == 0) return true;
    const auto found = entries.find(station);
    if (found == entries.end()) return true;
    Entry& entry = found->second;
    if (entry.counters.demoted == 0 || now - entry.demotedAt >= demoteForMs) return true;
    ++entry.counters.refusedWhileDemoted;
    Fail(entry, write, LF_DEMOTED);
    return false;
}

bool StationHealthTable::Demoted(std::int32_t station, std::uint32_t now) const {
    const auto found = entries.find(station);
    if (demoteAfter == 0 || found == entries.end()) return false;
    const Entry& entry = found->second;
    return entry.counters.demoted != 0 && now - entry.demotedAt < demoteForMs;
}

// Shared by refusals and real failures, so it leaves both failure runs alone: a refused exchange
// must not prolong the demotion.
void StationHealthTable::Fail(Entry& entry, bool write, LineFault fault) {
    StationHealth& c = entry.counters;
    c.lastFault = fault;
    if (write) ++c.failedWrites;
}

void StationHealthTable::Record(std::int32_t station, const ExchangeOutcome& outcome,
                                std::uint32_t now) {
    Entry& entry = entries[station];
    StationHealth& c = entry.counters;
    ++c.requests;
    c.trailingBytes += outcome.trailingBytes;
    if (outcome.echoed) ++c.echoesSeen;
    if (outcome.fault == LF_NONE) {
        ++c.goodReplies;
        c.consecutiveFailures = 0;
        c.lastResponseMs = outcome.responseMs;
        entry.responseMsTotal += outcome.responseMs;
        entry.lastGoodAt = now;
    }
    switch (outcome.fault) {
        case LF_NONE:
            break;
        case LF_TIMEOUT:
        case LF_ECHO:
            ++c.timeouts;
            break;
        case LF_CRC:
            ++c.crcErrors;
            break;
        case LF_MALFORMED:
        case LF_NO_END:
            ++c.malformedReplies;
            break;
        case LF_OTHER_STATION:
            ++c.otherStationReplies;
            break;
        case LF_EXCEPTION:
            ++c.exceptions;
            c.lastExceptionCode = outcome.exceptionCode;
            break;
        case LF_COLLISION:
            ++c.collisions;
            break;
        default:
            break;
    }
    if (outcome.fault != LF_NONE) {
        Fail(entry, outcome.write, outcome.fault);
        ++c.consecutiveFailures;
    }
    CountTowardDemotion(entry, outcome.fault, now);
}

// A station that answers, even with an exception, is alive: that ends its demotion, and a
// good reply leaves no fault behind. A port that is gone says nothing about the station.
// Every other failure counts toward a demotion.
void StationHealthTable::CountTowardDemotion(Entry& entry, LineFault fault, std::uint32_t now) {
    StationHealth& c = entry.counters;
    if (fault == LF_NONE || fault == LF_EXCEPTION) {
        if (c.demoted != 0 && fault == LF_NONE) c.lastFault = LF_NONE;
        entry.unansweredInARow = 0;
        c.demoted = 0;
        return;
    }
    if (fault == LF_PORT_LOST) return;
    ++entry.unansweredInARow;
    // A failed probe keeps the station demoted for another period.
    if (demoteAfter != 0 && entry.unansweredInARow >= demoteAfter) {
        if (c.demoted == 0) {
            ++c.demotions;
        } else {
            ++c.failedProbes;
        }
        c.demoted = 1;
        entry.demotedAt = now;
    }
}

std::int32_t StationHealthTable::Stations(std::int32_t* stations, std::int32_t capacity) const {
    std::int32_t count = 0;
    for (const auto& [station, entry] : entries) {
        // Counting goes on past capacity, so a call with null yields the size needed.
        if (stations != nullptr && count < capacity) stations[count] = station;
        ++count;
    }
    return count;
}

bool StationHealthTable::Read(std::int32_t station, std::uint32_t now,
                              StationHealth& health) const {
    health = StationHealth{};
    health.station = station;
    const auto found = entries.find(station);
    if (found == entries.end()) return false;
    const Entry& entry = found->second;
    health = entry.counters;
    // The copy overwrote the station number, which the stored counters do not hold.
    health.station = station;
    if (health.goodReplies != 0) {
        health.meanResponseMs =
            static_cast<std::uint32_t>(entry.responseMsTotal / health.goodReplies);
        health.msSinceLastGood = now - entry.lastGoodAt;
    } else {
        health.msSinceLastGood = kNeverGood;
    }
    if (health.demoted != 0) {
        const std::uint32_t elapsed = now - entry.demotedAt;
        // With a period of 1000, 400 elapsed leaves 600; at 1200 the test gives 0 where the
        // subtraction would wrap.
        health.demotedForMs = elapsed < demoteForMs ? demoteForMs - elapsed : 0;
    }
    return true;
}

void StationHealthTable::Reset(std::int32_t station) {
    for (auto& [seen, entry] : entries) {
        // Assigning a fresh entry instead of erasing keeps the station listed and the loop's
        // iterator valid.
        if (station == -1 || seen == station) entry = Entry{};
    }
}
