#include "cache/poll_cache.h"

namespace {

constexpr std::uint32_t kAllValid = 0xFFFFFFFFu;

bool IsValid(const CacheEntry& entry) { return (entry.valid & 0xFFu) != 0; }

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

PollCache::PollCache(CacheKind kind) : planner_(LimitsOf(kind)) {}

PollCache::PollCache(CacheKind kind, const WireLimits& wire)
    : planner_(LimitsOf(kind)), wire_(std::in_place, wire) {}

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
        it->second.value = values[it->first - first];
        it->second.valid = kAllValid;
    }
    return true;
}

bool PollCache::AddAddress(std::uint32_t address) {
    const auto [added, inserted] = entries_.try_emplace(address);
    if (!inserted) return false;
    if (wire_) {
        wire_->Plan(entries_);
    } else {
        planner_.Place(entries_, added);
    }
    return true;
}

bool PollCache::FindBlock(std::uint32_t address, std::int32_t& start, std::int32_t& length) const {
    return FindBlockOf(entries_, address, start, length);
}

bool PollCache::SplitRefused(std::uint32_t start, std::uint32_t length,
                             std::int32_t exceptionCode) {
    return wire_ && wire_->Refused(entries_, start, length, exceptionCode);
}

void PollCache::Retime(std::uint32_t turnaroundUs) {
    if (wire_ && !wire_->Timed()) wire_->Retime(entries_, turnaroundUs);
}
