// Blocks planned for the least line time, around what the device refused.
//
// 1. From the lowest address up, a block goes on to the next registered address while the read
//    stays within the size allowed at its start, crosses no learned cut, and reading the
//    addresses in between costs no more than a request of its own.
// 2. A change (new addresses, a lesson learned or lifted) re-plans from the start of the block
//    before it, and stops once a block starts past the change where one started before: from
//    there on the plan is what it was.
// 3. New addresses are planned together when the blocks are next looked at (Settle), so that
//    registering a whole tag list re-plans once.
#pragma once

#include <cstdint>
#include <vector>

#include "cache/block_planner.h"
#include "cache/wire_cost.h"
#include "cache/wire_rules.h"

struct WireLimits {
    std::uint32_t maxQuantity = 125;  // items one read may ask for
    std::uint32_t extra = 0;          // items a block reads beyond its span (1 for 32-bit values)
    WireCost cost;
};

class WirePlanner {
public:
    static constexpr std::uint32_t kTurnaroundSamples = 8;

    explicit WirePlanner(WireLimits limits);

    // Notes an address inserted with flags 0; Settle plans it.
    void Added(std::uint32_t address);
    // Plans the addresses added since the last call.
    void Settle(CacheEntries& entries);
    // Plans every block afresh (what the re-plans of rule 2 keep).
    void PlanAll(CacheEntries& entries) const;

    // The device refused the read of `quantity` items at `first` as too large: blocks that
    // start in it read fewer (the power of two below). False when nothing could be smaller.
    bool RefusedSize(CacheEntries& entries, std::uint32_t first, std::uint32_t quantity,
                     std::vector<WireLesson>& learned);
    // The device refused the item at `address` (a register or a bit): no block reads it with
    // anything else.
    void RefusedItem(CacheEntries& entries, std::uint32_t address,
                     std::vector<WireLesson>& learned);
    // A poll of the block that starts at the lowest address is a new scan: lifts the lessons
    // due and re-plans around them; returns what was lifted.
    std::vector<WireLesson> NewScan(CacheEntries& entries);

    // One good exchange's turnaround (its response time less its line time). Once there are
    // kTurnaroundSamples, re-plans with their mean instead of the assumed turnaround (once).
    void ObserveTurnaround(CacheEntries& entries, std::uint32_t turnaroundUs);
    bool Timed() const { return timed_; }

    std::uint32_t Quantity(std::uint32_t span) const { return span + limits_.extra; }
    std::uint32_t MaxQuantity() const { return maxQuantity_; }
    // The items a block starting at `start` may read.
    std::uint32_t SizeAt(std::uint32_t start) const { return rules_.SizeAt(start, maxQuantity_); }
    const WireLimits& Limits() const { return limits_; }
    std::uint32_t Scans() const { return scans_; }
    std::vector<WireLesson> Lessons() const { return rules_.Lessons(); }

private:
    bool Joins(std::uint32_t start, std::uint32_t size, std::uint32_t last,
               std::uint32_t next) const;
    // Re-plans the addresses from `low` through `high` and the blocks they reach (rule 2).
    void Replan(CacheEntries& entries, std::uint32_t low, std::uint32_t high) const;

    WireLimits limits_;
    std::uint32_t maxQuantity_;
    WireRules rules_;
    bool unsettled_ = false;  // addresses in [addedLow_, addedHigh_] wait for Settle
    std::uint32_t addedLow_ = 0;
    std::uint32_t addedHigh_ = 0;
    std::uint32_t scans_ = 0;
    std::uint64_t turnaroundSumUs_ = 0;
    std::uint32_t turnaroundSamples_ = 0;
    bool timed_ = false;  // the cost has a measured turnaround
};
