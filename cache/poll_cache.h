// The per-station cache of one area and width: registered addresses with read-once values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/block_planner.h"
#include "cache/cache_entry.h"

enum class CacheKind { Bit, Word, Dword };

PlannerLimits LimitsOf(CacheKind kind);

class PollCache {
public:
    explicit PollCache(CacheKind kind);

    // A valid entry gives its value (and is cleared when consuming). An unregistered address
    // with addIfMissing is registered and gives true without writing `value`.
    bool Fetch(std::int32_t& value, std::uint32_t address, bool consume, bool addIfMissing);
    bool Put(std::int32_t value, std::uint32_t address, bool addIfMissing);
    // Stores values[a - first] into every registered a in [first, first + count).
    bool StoreRange(const std::int32_t* values, std::uint32_t first, std::uint32_t count);
    bool AddAddress(std::uint32_t address);
    bool FindBlock(std::uint32_t address, std::int32_t& start, std::int32_t& length) const;

    std::size_t EntryCount() const { return entries_.size(); }
    const CacheEntries& Entries() const { return entries_; }
    PlannerLimits Limits() const { return planner_.Limits(); }

private:
    CacheEntries entries_;
    BlockPlanner planner_;
};
