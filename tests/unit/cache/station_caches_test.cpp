/*
 * Checks the holder that keeps one PollCache per station number, all of the kind given to the
 * holder. FindOrCreate makes a cache on first use and Insert puts in a ready one, while Find only
 * looks and gives null for an unknown station. Values stored for one station or in one holder must
 * not show in another.
 */
#include "cache/station_caches.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(StationCaches, FindOrCreateMakesOneCachePerStationOfTheHolderKind) {
    StationCaches holder(CacheKind::Bit);
    EXPECT_EQ(holder.Find(1), nullptr);
    PollCache& one = holder.FindOrCreate(1);
    // Compared by address: a second call must return the same cache, not an equal new one.
    EXPECT_EQ(&holder.FindOrCreate(1), &one);
    EXPECT_EQ(holder.Find(1), &one);
    EXPECT_EQ(one.Limits().spanLimit, 128u);
    EXPECT_EQ(holder.Find(2), nullptr);
}

TEST(StationCaches, InsertTakesOwnershipAndReturnsTheStoredCache) {
    StationCaches holder(CacheKind::Word);
    auto cache = std::make_unique<PollCache>(CacheKind::Word);
    PollCache* raw = cache.get();
    EXPECT_EQ(&holder.Insert(7, std::move(cache)), raw);
    EXPECT_EQ(holder.Find(7), raw);
    // A null pointer is accepted, and the holder then stores an empty cache of its own.
    PollCache& fresh = holder.Insert(8, nullptr);
    EXPECT_EQ(holder.Find(8), &fresh);
    EXPECT_EQ(fresh.EntryCount(), 0u);
}

TEST(StationCaches, StationsAndHoldersAreIndependent) {
    StationCaches coils(CacheKind::Bit);
    StationCaches inputs(CacheKind::Bit);
    StationCaches words(CacheKind::Word);
    StationCaches dwords(CacheKind::Dword);

    // Address 10 is used throughout, so a mixed-up station or holder would hand out a wrong value.
    coils.FindOrCreate(1).Put(1, 10, true);
    words.FindOrCreate(1).Put(500, 10, true);

    std::int32_t value = -1;
    EXPECT_TRUE(coils.FindOrCreate(2).Fetch(value, 10, true, true));  // registers only
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(inputs.FindOrCreate(1).Fetch(value, 10, true, true));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(dwords.FindOrCreate(1).Fetch(value, 10, true, true));
    EXPECT_EQ(value, -1);

    EXPECT_TRUE(coils.Find(1)->Fetch(value, 10, true, false));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(words.Find(1)->Fetch(value, 10, true, false));
    EXPECT_EQ(value, 500);
    // Registered above but never given a value, so there is nothing to fetch.
    EXPECT_FALSE(coils.Find(2)->Fetch(value, 10, true, false));
    EXPECT_FALSE(inputs.Find(1)->Fetch(value, 10, true, false));
    EXPECT_FALSE(dwords.Find(1)->Fetch(value, 10, true, false));
}

}  // namespace
