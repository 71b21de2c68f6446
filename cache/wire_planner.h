// Blocks planned for the least line time, and the blocks a device refused split for good.
#pragma once

#include <cstdint>
#include <set>

#include "cache/block_planner.h"
#include "cache/wire_cost.h"

struct WireLimits {
    std::uint32_t maxQuantity = 125;  // items one read may ask for
    std::uint32_t extra = 0;          // items a block reads beyond its span (1 for 32-bit values)
    WireCost cost;
};

class WirePlanner {
public:
    explicit WirePlanner(WireLimits limits);

    // Sets the flags of every entry: a block goes on to the next registered address while the
    // read stays within the limits, crosses no learned cut, and costs no more than reading
    // that address with a request of its own.
    void Plan(CacheEntries& entries) const;

    // The device refused the block [first, first + length) with `exceptionCode`. A block with
    // gaps is cut at each of them; a gapless one refused as too large (3) lowers the request
    // size to the largest power of two below its own, else it is cut in halves. Re-plans and returns true when there
    // was something to split (more than one registered address).
    bool Refused(CacheEntries& entries, std::uint32_t first, std::uint32_t length,
                 std::int32_t exceptionCode);

    // Re-plans with the station's measured turnaround instead of the assumed one (once).
    void Retime(CacheEntries& entries, std::uint32_t turnaroundUs);
    bool Timed() const { return timed_; }

    std::uint32_t Quantity(std::uint32_t span) const { return span + limits_.extra; }
    std::uint32_t MaxQuantity() const { return maxQuantity_; }
    const WireLimits& Limits() const { return limits_; }

private:
    bool Joins(std::uint32_t start, std::uint32_t last, std::uint32_t next) const;

    WireLimits limits_;
    std::uint32_t maxQuantity_;     // the limit, or lower once the device refused a size
    std::set<std::uint32_t> cuts_;  // no block holds addresses on both sides of a cut
    bool timed_ = false;            // the cost has a measured turnaround
};
