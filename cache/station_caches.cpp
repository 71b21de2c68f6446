/*
 * Holds one poll cache per station and makes missing ones on demand with the plan set at that
 * moment; a later Plan leaves existing caches as they are.
 */
#include "cache/station_caches.h"

StationCaches::StationCaches(CacheKind kind) : kind_(kind) {}

StationCaches::~StationCaches() = default;

PollCache* StationCaches::Find(std::uint32_t station) {
    const auto found = caches_.find(station);
    return found == caches_.end() ? nullptr : found->second.get();
}

PollCache& StationCaches::Insert(std::uint32_t station, std::unique_ptr<PollCache> cache) {
    if (!cache) cache = NewCache();
    auto& slot = caches_[station];
    // Destroys the cache the station had, so pointers and references to it end here.
    slot = std::move(cache);
    return *slot;
}

PollCache& StationCaches::FindOrCreate(std::uint32_t station) {
    if (PollCache* cache = Find(station)) return *cache;
    return Insert(station, NewCache());
}

std::unique_ptr<PollCache> StationCaches::NewCache() const {
    if (wire_) return std::make_unique<PollCache>(kind_, *wire_);
    return std::make_unique<PollCache>(kind_, readLimit_);
}
