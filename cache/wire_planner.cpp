/*
 * Marks block starts and ends in the entries' flags by walking the addresses upwards and weighing
 * a longer read against a second request. Added only widens a pending range, which Settle
 * re-plans. The methods that learn or lift lessons settle first, since Replan relies on flags that
 * are already laid around the change, then re-plan just the range the lesson touches.
 */
#include "cache/wire_planner.h"

#include <algorithm>
#include <bit>
#include <limits>

// At least extra + 1, so that a block of one address fits.
WirePlanner::WirePlanner(WireLimits limits)
    : limits_(limits), maxQuantity_(std::max(limits.maxQuantity, limits.extra + 1)) {}

bool WirePlanner::Joins(std::uint32_t start, std::uint32_t size, std::uint32_t last,
                        std::uint32_t next) const {
    if (Quantity(next - start + 1) > size || rules_.Crosses(last, next)) return false;
    // With a request of 20000 us, 2000 us an item and no extra, addresses 0 and 11 join (44000
    // against 2 * 22000), while 0 and 12 do not (46000).
    const WireCost& cost = limits_.cost;
    return cost.BlockUs(Quantity(next - start + 1)) <=
           cost.BlockUs(Quantity(last - start + 1)) + cost.BlockUs(Quantity(1));
}

void WirePlanner::Replan(CacheEntries& entries, std::uint32_t low, std::uint32_t high) const {
    auto it = entries.lower_bound(low);
    if (it != entries.begin()) --it;  // the block below may now reach further
    if (it == entries.end()) return;
    while (it != entries.begin() && !(it->second.flags & BLOCK_START)) --it;

    auto start = it;
    auto last = it;
    std::uint32_t size = SizeAt(start->first);
    // Assigning also drops an old BLOCK_END, which is set again once the block's last address is
    // known.
    start->second.flags = BLOCK_START;
    for (auto next = std::next(it); next != entries.end(); ++next) {
        if (Joins(start->first, size, last->first, next->first)) {
            next->second.flags = 0;
        } else {
            last->second.flags |= BLOCK_END;
            // Tested before the flag is overwritten: a block's course depends only on its start
            // and the rules, so from an old start past the change the old flags still hold.
            if ((next->second.flags & BLOCK_START) && next->first > high) return;
            next->second.flags = BLOCK_START;
            start = next;
            size = SizeAt(start->first);
        }
        last = next;
    }
    last->second.flags |= BLOCK_END;
}

void WirePlanner::PlanAll(CacheEntries& entries) const {
    Replan(entries, 0, std::numeric_limits<std::uint32_t>::max());
}

void WirePlanner::Added(std::uint32_t address) {
    addedLow_ = unsettled_ ? std::min(addedLow_, address) : address;
    addedHigh_ = unsettled_ ? std::max(addedHigh_, address) : address;
    unsettled_ = true;
}

void WirePlanner::Settle(CacheEntries& entries) {
    if (!unsettled_) return;
    unsettled_ = false;
    Replan(entries, addedLow_, addedHigh_);
}

bool WirePlanner::RefusedSize(CacheEntries& entries, std::uint32_t first, std::uint32_t quantity,
                              std::vector<WireLesson>& learned) {
    Settle(entries);
    // Devices cap requests at powers of two (8, 16, 32, 64) more often than not.
    if (quantity <= limits_.extra + 1) return false;
    // Subtracting 1 first makes a refused power of two shrink as well: 125 gives 64, and 64 gives
    // 32.
    const std::uint32_t smaller = std::max(std::bit_floor(quantity - 1), limits_.extra + 1);
    const std::uint32_t end = first + quantity - limits_.extra;  // past the last address read
    learned.push_back(rules_.Size(first, end, smaller, scans_));
    Replan(entries, first, end);
    return true;
}

void WirePlanner::RefusedItem(CacheEntries& entries, std::uint32_t address,
                              std::vector<WireLesson>& learned) {
    Settle(entries);
    // Every address whose read holds the item stands alone: cuts below and above it.
    const std::uint32_t low = address >= limits_.extra ? address - limits_.extra : 0;
    // With extra 0, a refused item 12 gets cuts at 12 and 13; with extra 1 also at 11, because the
    // value at 11 reads 12 too. A cut at 0 would part nothing, and the test for 0 ends the loop
    // when cut wraps.
    for (std::uint32_t cut = std::max(low, 1u); cut <= address + 1 && cut != 0; ++cut)
        learned.push_back(rules_.Cut(cut, scans_));
    Replan(entries, low, address + 1);
}

std::vector<WireLesson> WirePlanner::NewScan(CacheEntries& entries) {
    Settle(entries);
    ++scans_;
    std::vector<WireLesson> lifted = rules_.LiftDue(scans_);
    for (const WireLesson& lesson : lifted) Replan(entries, lesson.first, lesson.end);
    return lifted;
}

void WirePlanner::ObserveTurnaround(CacheEntries& entries, std::uint32_t turnaroundUs) {
    if (timed_) return;
    turnaroundSumUs_ += turnaroundUs;
    if (++turnaroundSamples_ < kTurnaroundSamples) return;
    limits_.cost = limits_.cost.WithTurnaround(
        static_cast<std::uint32_t>(turnaroundSumUs_ / turnaroundSamples_));
    timed_ = true;
    // PlanAll covers the addresses still waiting, so Settle has nothing left to do for them.
    unsettled_ = false;
    PlanAll(entries);
}
