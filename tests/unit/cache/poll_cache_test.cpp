/*
 * Drives a PollCache directly, with no station holder or driver around it, and checks both what
 * Fetch hands out and what the entry map holds afterwards. Addresses enter the map through
 * AddAddress, through Put with adding on, or through a Fetch of an unknown address with adding on.
 * Put and StoreRange make an entry valid, and a consuming Fetch takes that validity away again. No
 * state passes from one test to the next.
 */
#include "cache/poll_cache.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(PollCacheFetch, FirstFetchRegistersWithoutWritingThenMisses) {
    PollCache cache(CacheKind::Word);
    std::int32_t value = 77;
    // True means only that the address is now registered: no value came, and 77 stays. The second
    // call finds the entry registered but not yet valid and returns false.
    EXPECT_TRUE(cache.Fetch(value, 5, true, true));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(cache.EntryCount(), 1u);
    EXPECT_FALSE(cache.Fetch(value, 5, true, true));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST(PollCacheFetch, UnregisteredWithoutAddIsFalseAndAddsNothing) {
    PollCache cache(CacheKind::Bit);
    std::int32_t value = 3;
    EXPECT_FALSE(cache.Fetch(value, 9, true, false));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(cache.EntryCount(), 0u);
}

TEST(PollCacheFetch, ConsumingHandsOutOnceAndPeekingRepeats) {
    PollCache cache(CacheKind::Word);
    cache.AddAddress(4);
    const std::int32_t stored = -1234;
    ASSERT_TRUE(cache.StoreRange(&stored, 4, 1));

    std::int32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        value = 0;
        // With the third argument false Fetch leaves the entry valid, so the same value comes
        // again; with true, as below, it can be taken once.
        EXPECT_TRUE(cache.Fetch(value, 4, false, true));
        EXPECT_EQ(value, stored);
    }
    value = 0;
    EXPECT_TRUE(cache.Fetch(value, 4, true, true));
    EXPECT_EQ(value, stored);
    // Differs from the stored -1234, so a write by the refused Fetch would show.
    value = 5;
    EXPECT_FALSE(cache.Fetch(value, 4, true, true));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(cache.Entries().at(4).valid, 0u);
}

TEST(PollCachePut, RegistersAndMakesValidWhenAdding) {
    PollCache cache(CacheKind::Bit);
    EXPECT_FALSE(cache.Put(1, 30, false));
    EXPECT_EQ(cache.EntryCount(), 0u);

    EXPECT_TRUE(cache.Put(1, 30, true));
    EXPECT_EQ(cache.Entries().at(30).valid, 0xFFFFFFFFu);
    // The only address in the map is a block by itself and so carries both end flags.
    EXPECT_EQ(cache.Entries().at(30).flags, BLOCK_START | BLOCK_END);
    std::int32_t value = 0;
    EXPECT_TRUE(cache.Fetch(value, 30, true, true));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(cache.Fetch(value, 30, true, true));

    // A registered entry takes a Put without adding, also over a still valid value.
    EXPECT_TRUE(cache.Put(0, 30, false));
    EXPECT_TRUE(cache.Put(1, 30, false));
    EXPECT_TRUE(cache.Fetch(value, 30, true, false));
    EXPECT_EQ(value, 1);
}

TEST(PollCacheStoreRange, StoresOnlyRegisteredAddressesInRange) {
    PollCache cache(CacheKind::Word);
    for (std::uint32_t a : {8u, 11u, 14u, 15u}) cache.AddAddress(a);
    const auto flagsBefore = cache.Entries();
    const std::array<std::int32_t, 5> values{100, 101, 102, 103, 104};

    // Covers 10 to 14, so 11 takes index 1 and 14 takes index 4, the last. 8 lies below the range
    // and 15 is the first address past it.
    EXPECT_TRUE(cache.StoreRange(values.data(), 10, 5));
    EXPECT_EQ(cache.EntryCount(), 4u);
    const auto& e = cache.Entries();
    EXPECT_EQ(e.at(11).value, 101);
    EXPECT_EQ(e.at(14).value, 104);
    EXPECT_NE(e.at(11).valid, 0u);
    EXPECT_NE(e.at(14).valid, 0u);
    for (std::uint32_t untouched : {8u, 15u}) {
        EXPECT_EQ(e.at(untouched).value, 0);
        EXPECT_EQ(e.at(untouched).valid, 0u);
    }
    for (const auto& [address, entry] : e) EXPECT_EQ(entry.flags, flagsBefore.at(address).flags);
}

TEST(PollCacheStoreRange, FalseWhenNothingRegisteredInRange) {
    PollCache cache(CacheKind::Word);
    for (std::uint32_t a : {19u, 30u}) cache.AddAddress(a);
    const std::array<std::int32_t, 10> values{};
    // 19 and 30 are the nearest addresses outside 20 to 29. The second call starts on a registered
    // address but has count 0.
    EXPECT_FALSE(cache.StoreRange(values.data(), 20, 10));
    EXPECT_FALSE(cache.StoreRange(values.data(), 19, 0));
    for (const auto& [address, entry] : cache.Entries()) EXPECT_EQ(entry.valid, 0u) << address;
}

TEST(PollCacheStoreRange, OverwritesValidValues) {
    PollCache cache(CacheKind::Dword);
    cache.Put(7, 2, true);
    const std::array<std::int32_t, 3> values{1, 2, 3};
    // The range starts at 0, so address 2 takes index 2 and its 7 becomes 3.
    EXPECT_TRUE(cache.StoreRange(values.data(), 0, 3));
    std::int32_t value = 0;
    EXPECT_TRUE(cache.Fetch(value, 2, true, false));
    EXPECT_EQ(value, 3);
}

TEST(PollCacheKinds, PlannerLimits) {
    EXPECT_EQ(LimitsOf(CacheKind::Bit).spanLimit, 128u);
    EXPECT_EQ(LimitsOf(CacheKind::Bit).gapLimit, 16u);
    for (CacheKind kind : {CacheKind::Word, CacheKind::Dword}) {
        EXPECT_EQ(LimitsOf(kind).spanLimit, 32u);
        EXPECT_EQ(LimitsOf(kind).gapLimit, 8u);
        EXPECT_EQ(PollCache(kind).Limits().spanLimit, 32u);
    }
}

}  // namespace
