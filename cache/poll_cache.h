// The per-station cache of one area and width: registered addresses with read-once values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cache/block_planner.h"
#include "cache/cache_entry.h"
#include "cache/wire_planner.h"

enum class CacheKind { Bit, Word, Dword };

PlannerLimits LimitsOf(CacheKind kind);

class PollCache {
public:
    static constexpr std::uint32_t kNoReadLimit = 0xFFFFFFFFu;

    // With the described plan; a block that would read more than `readLimit` items (registers,
    // 32-bit values counting one more) is read in pieces of that many from its start.
    explicit PollCache(CacheKind kind, std::uint32_t readLimit = kNoReadLimit);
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

    // With the wire plan: whether a refused read of [first, first + length) holds more than
    // one registered address, so that the refusal can teach something.
    bool Learnable(std::uint32_t first, std::uint32_t length) const;
    // See WirePlanner::RefusedSize, RefusedItem and NewScan; nothing without the wire plan.
    bool RefusedSize(std::uint32_t first, std::uint32_t quantity, std::vector<WireLesson>& learned);
    void RefusedItem(std::uint32_t address, std::vector<WireLesson>& learned);
    // Called before the block holding `address` is polled: a new scan when that block starts at
    // the lowest address.
    std::vector<WireLesson> BeforePoll(std::uint32_t address);

    std::size_t EntryCount() const { return entries_.size(); }
    const CacheEntries& Entries() const {
        Settle();
        return entries_;
    }
    // With the wire plan, one good exchange's turnaround (see WirePlanner::ObserveTurnaround).
    void ObserveTurnaround(std::uint32_t turnaroundUs);

    PlannerLimits Limits() const { return planner_.Limits(); }
    const WirePlanner* Wire() const {
        Settle();
        return wire_ ? &*wire_ : nullptr;
    }

private:
    // Lets the wire plan lay the blocks of the addresses registered since it last did.
    void Settle() const;

    // Mutable for Settle: the blocks of new addresses are laid when they are first looked at.
    mutable CacheEntries entries_;
    BlockPlanner planner_;
    mutable std::optional<WirePlanner> wire_;
    std::uint32_t readLimit_;  // addresses per read with the described plan
};
