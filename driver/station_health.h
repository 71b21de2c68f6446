// Line health of the stations on one driver's port: counters of every exchange and the
// demotion of stations that stopped answering.
#pragma once

#include <cstdint>
#include <map>

#include "torvane/diagnostics_interface.h"

// How one exchange with a station ended.
struct ExchangeOutcome {
    bool write = false;
    bool sent = false;               // the request went on the line
    LineFault fault = LF_NONE;       // LF_NONE for a good reply
    std::int32_t exceptionCode = 0;  // with LF_EXCEPTION
    std::uint32_t responseMs = 0;    // request handed to the port to reply complete
    std::uint32_t trailingBytes = 0; // discarded in the silence before the request
    bool echoed = false;             // what came back began with the request's own bytes
};

class StationHealthTable {
public:
    // after: consecutive exchanges that the station left unanswered (no reply, or one that is
    // unusable; an exception reply is an answer) that demote it, 0 never; forMs: how long a
    // demoted station is left alone before the next exchange probes it.
    void SetDemotion(std::uint32_t after, std::uint32_t forMs);

    // Whether an exchange with the station may use the line at `now`. While the station is
    // demoted it may not; the refusal counts as a failed exchange with LF_DEMOTED.
    bool Admit(std::int32_t station, bool write, std::uint32_t now);
    void Record(std::int32_t station, const ExchangeOutcome& outcome, std::uint32_t now);
    // Whether the station is demoted at `now` (counts nothing).
    bool Demoted(std::int32_t station, std::uint32_t now) const;
    void CountRetry(std::int32_t station) { ++entries[station].counters.retries; }
    void CountSplit(std::int32_t station) { ++entries[station].counters.splits; }

    // Writes up to capacity stations, ascending; returns how many there are.
    std::int32_t Stations(std::int32_t* stations, std::int32_t capacity) const;
    // Fills the record at `now`; false (all counters zero) for a station not seen yet.
    bool Read(std::int32_t station, std::uint32_t now, StationHealth& health) const;
    // Zeroes one station's counters and ends its demotion, or every station's with -1; the
    // stations stay listed.
    void Reset(std::int32_t station);

private:
    struct Entry {
        StationHealth counters{};
        std::uint64_t responseMsTotal = 0;
        std::uint32_t lastGoodAt = 0;
        std::uint32_t demotedAt = 0;
        std::uint32_t unansweredInARow = 0;  // failures without an answer of the station
    };
    void Fail(Entry& entry, bool write, LineFault fault);
    void CountTowardDemotion(Entry& entry, LineFault fault, std::uint32_t now);

    std::map<std::int32_t, Entry> entries;
    std::uint32_t demoteAfter = 0;
    std::uint32_t demoteForMs = 0;
};
