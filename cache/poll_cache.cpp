/*
 * Keeps the last values of registered addresses in one ordered map and tells which block of them a
 * poll should read. Put and StoreRange bring values in, and Fetch hands them out, using them up
 * when asked to. A new address is placed by the described planner at once, or only noted by the
 * wire planner, whose blocks Settle lays before they are looked at. Refusals, scans and
 * turnarounds go on to the wire planner and change nothing without it.
 */
#include "cache/poll_cache.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::uint32_t kAllValid = 0xFFFFFFFFu;

bool IsValid(const CacheEntry& entry) { return (entry.valid & 0xFFu) != 0; }

std::uint32_t ExtraOf(CacheKind kind) { return kind == CacheKind::Dword ? 1 : 0; }

}  // namespace

PlannerLimits LimitsOf(CacheKind kind) {
    switch (kind) {
        case CacheKind::Bit:
            return {128, 16};
        case CacheKind::Word:
        case CacheKind::Dword:
            break;
    }
    return {32, 8};
}

// A 32-bit value reads one item beyond its span, so the limit is kept as a span: 125 gives 124 for
// Dword. It is at least 1 even for a limit of 0, because FindBlock divides by it.
PollCache::PollCache(CacheKind kind, std::uint32_t readLimit)
    : planner_(LimitsOf(kind)),
      readLimit_(std::max(readLimit, ExtraOf(kind) + 1) - ExtraOf(kind)) {}

PollCache::PollCache(CacheKind kind, const WireLimits& wire)
    : planner_(LimitsOf(kind)), wire_(std::in_place, wire), readLimit_(kNoReadLimit) {}

bool PollCache::Fetch(std::int32_t& value, std::uint32_t address, bool consume, bool addIfMissing) {
    const auto found = entries_.find(address);
    if (found == entries_.end()) {
        if (!addIfMissing) return false;
        AddAddress(address);
        return true;
    }
    CacheEntry& entry = found->second;
    if (!IsValid(entry)) return false;
    value = entry.value;
    // The value stays but no longer counts, so the next Fetch fails until Put or StoreRange renews
    // it.
    if (consume) entry.valid = 0;
    return true;
}

bool PollCache::Put(std::int32_t value, std::uint32_t address, bool addIfMissing) {
    if (addIfMissing) AddAddress(address);
    const auto found = entries_.find(address);
    if (found == entries_.end()) return false;
    found->second.value = value;
    found->second.valid = kAllValid;
    return true;
}

bool PollCache::StoreRange(const std::int32_t* values, std::uint32_t first, std::uint32_t count) {
    const std::uint32_t end = first + count;
    auto it = entries_.lower_bound(first);
    if (it == entries_.end() || it->first >= end) return false;
    for (; it != entries_.end() && it->first < end; ++it) {
        // The array has slots for gaps too: with first 10, address 12 takes values[2], and slots
        // of unregistered addresses are skipped.
        it->second.value = values[it->first - first];
        it->second.valid = kAllValid;
    }
    return true;
}

bool PollCache::AddAddress(std::uint32_t address) {
    const auto [added, inserted] = entries_.try_emplace(address);
    if (!inserted) return false;
    if (wire_) {
        wire_->Added(address);
    } else {
        planner_.Place(entries_, added);
    }
    return true;
}

void PollCache::Settle() const {
    if (wire_) wire_->Settle(entries_);
}

bool PollCache::FindBlock(std::uint32_t address, std::int32_t& start, std::int32_t& length) const {
    Settle();
    if (!FindBlockOf(entries_, address, start, length)) return false;
    const auto blockStart = static_cast<std::uint32_t>(start);
    if (static_cast<std::uint32_t>(length) <= readLimit_) return true;
    // The piece of readLimit_ addresses from the block's start that holds `address`, cut to
    // the registered addresses in it.
    const std::uint32_t piece = blockStart + (address - blockStart) / readLimit_ * readLimit_;
    // For a block from 100, readLimit_ 25 and address 130, the piece is 125..149; trimming to its
    // first and last registered addresses leaves out gaps at its edges.
    const auto low = entries_.lower_bound(piece);
    const auto high = std::prev(entries_.lower_bound(piece + readLimit_));
    start = static_cast<std::int32_t>(low->first);
    length = static_cast<std::int32_t>(high->first - low->first + 1);
    return true;
}

// The second registered address from first upwards decides: in [10, 20), addresses 12 and 15 give
// true, 12 and 25 give false.
bool PollCache::Learnable(std::uint32_t first, std::uint32_t length) const {
    if (!wire_) return false;
    const auto low = entries_.lower_bound(first);
    return low != entries_.end() && std::next(low) != entries_.end() &&
           std::next(low)->first - first < length;
}

bool PollCache::RefusedSize(std::uint32_t first, std::uint32_t quantity,
                            std::vector<WireLesson>& learned) {
    return wire_ && wire_->RefusedSize(entries_, first, quantity, learned);
}

void PollCache::RefusedItem(std::uint32_t address, std::vector<WireLesson>& learned) {
    if (wire_) wire_->RefusedItem(entries_, address, learned);
}

std::vector<WireLesson> PollCache::BeforePoll(std::uint32_t address) {
    if (!wire_ || entries_.empty()) return {};
    std::int32_t start = 0;
    std::int32_t length = 0;
    if (!FindBlock(address, start, length) ||
        static_cast<std::uint32_t>(start) != entries_.begin()->first)
        return {};
    return wire_->NewScan(entries_);
}

void PollCache::ObserveTurnaround(std::uint32_t turnaroundUs) {
    if (wire_) wire_->ObserveTurnaround(entries_, turnaroundUs);
}
