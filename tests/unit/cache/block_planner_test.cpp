/*
 * Checks how PollCache groups registered addresses into blocks. Each table case registers its
 * addresses in order, reads the entry flags back as blocks, compares them with the expected list
 * and then queries FindBlock. Two separate tests cover the very first entry and addresses that
 * fall inside an existing block.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "block_view.h"
#include "cache/poll_cache.h"

namespace {

// start and length are compared only when found is true.
struct BlockQuery {
    std::uint32_t address;
    bool found;
    std::int32_t start;
    std::int32_t length;
};

// The order of addresses is part of the case, since the same set registered in another order can
// give other blocks.
struct PlanCase {
    std::string name;
    CacheKind kind;
    std::vector<std::uint32_t> addresses;
    Blocks blocks;
    std::vector<BlockQuery> queries;
};

// Lets a failure message show the case name instead of the raw bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Includes `to` when a step lands on it: Steps(0, 40, 8) gives six values, 0 to 40. The step must
// not be zero, or the loop would not end.
std::vector<std::uint32_t> Steps(std::uint32_t from, std::uint32_t to, std::uint32_t step) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t a = from; a <= to; a += step) out.push_back(a);
    return out;
}

std::vector<std::uint32_t> Then(std::vector<std::uint32_t> first, std::vector<std::uint32_t> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const std::vector<PlanCase>& Cases() {
    // Joining accepts a gap equal to the limit, while re-planning splits at it. In {0, 40, 56, 20}
    // the 56 first joins 40 across a gap of 16. Then 20 starts a new block, everything above it is
    // planned again, and 40 and 56 end up apart. In {0, 40, 50, 25} the same re-planning merges,
    // because 40 is only 15 above 25.
    static const std::vector<PlanCase> cases = {
        {"WorkedExample",
         CacheKind::Bit,
         {10, 12, 40, 5, 11, 28, 44, 12},
         {{5, 10, 11, 12, 28}, {40, 44}},
         {{11, true, 5, 24}, {40, true, 40, 5}, {41, false, 0, 0}, {13, false, 0, 0}}},
        {"JoinsBelowWithoutLookingAbove", CacheKind::Bit, {0, 20, 10}, {{0, 10}, {20}}, {}},
        {"ReplanningMergesBlocksAbove",
         CacheKind::Bit,
         {0, 40, 50, 25},
         {{0}, {25, 40, 50}},
         {{50, true, 25, 26}}},
        {"ReplanningSplitsAJoinedGapOfExactlyTheLimit",
         CacheKind::Bit,
         {0, 40, 56, 20},
         {{0}, {20}, {40}, {56}},
         {}},
        {"JoiningAllowsSpanOfExactlyTheLimit",
         CacheKind::Bit,
         Then(Steps(0, 128, 16), {144}),
         {Steps(0, 128, 16), {144}},
         {{64, true, 0, 129}, {144, true, 144, 1}}},
        {"NewFirstEntries",
         CacheKind::Bit,
         {100, 120, 90, 70, 69},
         {{69, 70}, {90, 100}, {120}},
         {{69, true, 69, 2}, {100, true, 90, 11}}},
        {"WordJoiningAllowsSpan32",
         CacheKind::Word,
         Steps(0, 40, 8),
         {Steps(0, 32, 8), {40}},
         {{16, true, 0, 33}}},
        {"DwordPlansLikeWord",
         CacheKind::Dword,
         Steps(0, 40, 8),
         {Steps(0, 32, 8), {40}},
         {{16, true, 0, 33}}},
        {"WordReplanningSplitsEveryJoinedGapOfEight",
         CacheKind::Word,
         {0, 100, 108, 116, 124, 132, 50},
         {{0}, {50}, {100}, {108}, {116}, {124}, {132}},
         {{116, true, 116, 1}}},
        {"WordNewFirstEntryTooFarFromTheBlockEnd",
         CacheKind::Word,
         {10, 18, 26, 34, 42, 3, 2},
         {{2, 3}, {10, 18, 26, 34, 42}},
         {{3, true, 2, 2}, {26, true, 10, 33}}},
    };
    return cases;
}

class PlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, BlocksAndFindBlock) {
    const PlanCase& c = GetParam();
    PollCache cache(c.kind);
    // Tells which additions are new. AddAddress must return false for a repeat, such as the second
    // 12 in WorkedExample.
    std::set<std::uint32_t> seen;
    for (std::uint32_t a : c.addresses) {
        EXPECT_EQ(cache.AddAddress(a), seen.insert(a).second) << "adding " << a;
    }
    const FlagMap flags = FlagsOf(cache.Entries());
    // Must stop the test on a breach, because BlocksOf needs a start flag on the first entry.
    ASSERT_EQ(InvariantBreach(flags), "");
    EXPECT_EQ(BlocksOf(flags), c.blocks);

    for (const BlockQuery& q : c.queries) {
        // Odd starting values show that a failed lookup leaves both outputs unchanged.
        std::int32_t start = -7;
        std::int32_t length = -9;
        EXPECT_EQ(cache.FindBlock(q.address, start, length), q.found) << q.address;
        EXPECT_EQ(start, q.found ? q.start : -7) << q.address;
        EXPECT_EQ(length, q.found ? q.length : -9) << q.address;
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sequences, PlanTable, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BlockPlanner, FirstEntryIsABlockOfOne) {
    PollCache cache(CacheKind::Bit);
    EXPECT_TRUE(cache.AddAddress(65533));
    // A block of one carries both flags on the same entry.
    EXPECT_EQ(cache.Entries().at(65533).flags, BLOCK_START | BLOCK_END);
    std::int32_t start = 0;
    std::int32_t length = 0;
    EXPECT_TRUE(cache.FindBlock(65533, start, length));
    EXPECT_EQ(start, 65533);
    EXPECT_EQ(length, 1);
}

TEST(BlockPlanner, AddressInsideABlockChangesNoFlag) {
    PollCache cache(CacheKind::Word);
    // Gives the blocks 0 to 16 and 40 to 45. The later 3 and 41 lie inside them, so they get flag
    // 0 and no other entry may change.
    for (std::uint32_t a : {0u, 8u, 16u, 40u, 45u}) cache.AddAddress(a);
    const FlagMap before = FlagsOf(cache.Entries());
    cache.AddAddress(3);
    cache.AddAddress(41);
    FlagMap after = FlagsOf(cache.Entries());
    EXPECT_EQ(after.at(3), 0);
    EXPECT_EQ(after.at(41), 0);
    // With the two new entries removed, the maps can be compared whole.
    after.erase(3);
    after.erase(41);
    EXPECT_EQ(after, before);
}

}  // namespace
