// The poll caches of one area and width, one per station.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "cache/poll_cache.h"

class StationCaches {
public:
    explicit StationCaches(CacheKind kind);
    virtual ~StationCaches();

    PollCache* Find(std::uint32_t station);
    // Takes ownership (a null cache stands for a new empty one) and replaces any cache the
    // station had; returns the stored cache.
    PollCache& Insert(std::uint32_t station, std::unique_ptr<PollCache> cache);
    // Find, else Insert a new empty cache of this holder's kind.
    PollCache& FindOrCreate(std::uint32_t station);

    CacheKind Kind() const { return kind_; }
    // Every station's cache, by station.
    const std::map<std::uint32_t, std::unique_ptr<PollCache>>& All() const { return caches_; }
    // The caches created from now on plan their blocks for the wire (nullopt: as described,
    // read in pieces of at most `readLimit` items).
    void Plan(std::optional<WireLimits> wire, std::uint32_t readLimit) {
        wire_ = wire;
        readLimit_ = readLimit;
    }

private:
    std::unique_ptr<PollCache> NewCache() const;

    CacheKind kind_;
    std::optional<WireLimits> wire_;
    std::uint32_t readLimit_ = PollCache::kNoReadLimit;
    std::map<std::uint32_t, std::unique_ptr<PollCache>> caches_;
};
