// The per-station cache of one area and width: registered addresses with read-once values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cache/block_planner.h"
#include "cache/cache_entry.h"
#include "cache/wire_planner.h"

enum class CacheKind { Bit, Word, Dword };

PlannerLimits LimitsOf(CacheKind kind);

class PollCache {
public:
    explicit PollCache(CacheKind kind);
    // Plans its blocks for the wire instead of with the described limits.
    PollCache(CacheKind kind, const WireLimits& wire);

    // A valid entry gives its value (and is cleared when consuming). An unregistered address
    // with addIfMissing is registered and gives true without writing `value`.
    bool Fetch(std::int32_t& value, std::uint32_t address, bool consume, bool addIfMissing);
    bool Put(std::int32_t value, std::uint32_t address, bool addIfMissing);
    // Stores values[a - first] into every registered a in [first, first + count).
    bool StoreRange(const std::int32_t* values, std::uint32_t first, std::uint32_t count);
    bool AddAddress(std::uint32_t address);
    bool FindBlock(std::uint32_t address, std::int32_t& start, std::int32_t& length) const;
    // The device refused the block at `start` with `exceptionCode`: with the wire plan, splits
    // it for the life of the cache (see WirePlanner::Refused). False when nothing was split.
    bool SplitRefused(std::uint32_t start, std::uint32_t length, std::int32_t exceptionCode);

    std::size_t EntryCount() const { return entries_.size(); }
    const CacheEntries& Entries() const { return entries_; }
    // With the wire plan, re-plans once with the station's measured turnaround.
    void Retime(std::uint32_t turnaroundUs);

    PlannerLimits Limits() const { return planner_.Limits(); }
    const WirePlanner* Wire() const { return wire_ ? &*wire_ : nullptr; }

private:
    CacheEntries entries_;
    BlockPlanner planner_;
    std::optional<WirePlanner> wire_;
};
