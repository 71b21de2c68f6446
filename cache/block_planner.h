// Groups the registered addresses of a poll cache into blocks read by one request.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "cache/cache_entry.h"

using CacheEntries = std::map<std::uint32_t, CacheEntry>;

// A block keeps an address while span <= spanLimit and gap <= gapLimit when it joins, and
// while span < spanLimit and gap < gapLimit when the blocks above a new start are re-planned.
struct PlannerLimits {
    std::uint32_t spanLimit;
    std::uint32_t gapLimit;
};

class BlockPlanner {
public:
    explicit BlockPlanner(PlannerLimits limits) : limits_(limits) {}

    // Sets the flags of the entry just inserted at `added` (flags 0), re-planning the blocks
    // above it when it starts a block of its own.
    void Place(CacheEntries& entries, CacheEntries::iterator added);

    PlannerLimits Limits() const { return limits_; }

private:
    void PlaceFirst(CacheEntries::iterator added);
    void Replan(CacheEntries& entries, CacheEntries::iterator added);
    bool Joins(std::uint32_t span, std::uint32_t gap) const;
    bool Splits(std::uint32_t span, std::uint32_t gap) const;
    void Mark(std::uint32_t start, bool unsettled);

    PlannerLimits limits_;
    // Starts of the blocks that a re-planning pass could change. Every other block is settled:
    // its spans and gaps are within the re-planning limits and the re-planning limits split
    // it from the next block, so a pass that starts a block there reproduces it unchanged.
    std::set<std::uint32_t> unsettled_;
};

// The first address and the length of the block holding `address`; false (outputs untouched)
// when the address is not registered.
bool FindBlockOf(const CacheEntries& entries, std::uint32_t address, std::int32_t& start,
                 std::int32_t& length);
