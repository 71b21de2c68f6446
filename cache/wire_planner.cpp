#include "cache/wire_planner.h"

#include <algorithm>
#include <bit>
#include <vector>

WirePlanner::WirePlanner(WireLimits limits)
    : limits_(limits), maxQuantity_(std::max(limits.maxQuantity, limits.extra + 1)) {}

bool WirePlanner::Joins(std::uint32_t start, std::uint32_t last, std::uint32_t next) const {
    if (Quantity(next - start + 1) > maxQuantity_) return false;
    const auto cut = cuts_.upper_bound(last);
    if (cut != cuts_.end() && *cut <= next) return false;
    const WireCost& cost = limits_.cost;
    return cost.BlockUs(Quantity(next - start + 1)) <=
           cost.BlockUs(Quantity(last - start + 1)) + cost.BlockUs(Quantity(1));
}

void WirePlanner::Plan(CacheEntries& entries) const {
    auto start = entries.begin();
    auto last = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        it->second.flags = 0;
        if (it == entries.begin()) {
            it->second.flags = BLOCK_START;
        } else if (!Joins(start->first, last->first, it->first)) {
            last->second.flags |= BLOCK_END;
            it->second.flags = BLOCK_START;
            start = it;
        }
        last = it;
    }
    if (!entries.empty()) last->second.flags |= BLOCK_END;
}

bool WirePlanner::Refused(CacheEntries& entries, std::uint32_t first, std::uint32_t length,
                          std::int32_t exceptionCode) {
    std::vector<std::uint32_t> held;
    for (auto it = entries.lower_bound(first); it != entries.end() && it->first - first < length;
         ++it)
        held.push_back(it->first);
    if (held.size() < 2) return false;

    bool gaps = false;
    for (std::size_t i = 1; i < held.size(); ++i) {
        if (held[i] - held[i - 1] > 1 + limits_.extra) {
            cuts_.insert(held[i]);
            gaps = true;
        }
    }
    if (!gaps) {
        const std::uint32_t span = held.back() - held.front() + 1;
        if (exceptionCode == 3) {
            // Devices cap requests at powers of two (8, 16, 32, 64) more often than not.
            const std::uint32_t below = std::bit_floor(Quantity(span) - 1);
            maxQuantity_ = std::max(std::min(maxQuantity_, below), limits_.extra + 1);
        } else {
            cuts_.insert(held.front() + (span + 1) / 2);
        }
    }
    Plan(entries);
    return true;
}

void WirePlanner::Retime(CacheEntries& entries, std::uint32_t turnaroundUs) {
    limits_.cost = limits_.cost.WithTurnaround(turnaroundUs);
    timed_ = true;
    Plan(entries);
}
