// The wire plan: random registrations, refusals and re-probes at several line speeds and limits
// keep every address in exactly one block within the limits, the plan the same as one planned
// afresh, and no block costlier than reading it in two parts; a refused item stands alone and
// a refused size lowers its region's blocks, each until its re-probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "block_view.h"
#include "cache/poll_cache.h"

namespace {

struct Line {
    const char* name;
    CacheKind kind;
    std::uint32_t baud;
    std::uint32_t maxQuantity;
};

// Other tests pick lines by index: 0 has to stay the 9600 baud word line with 125 registers, and 2
// a 32-bit line.
const Line kLines[] = {
    {"words 9600", CacheKind::Word, 9600, 125},
    {"words 115200 max 16", CacheKind::Word, 115200, 16},
    {"dwords 19200", CacheKind::Dword, 19200, 125},
    {"dwords 9600 max 8", CacheKind::Dword, 9600, 8},
    {"bits 9600", CacheKind::Bit, 9600, 2000},
    {"bits 115200 max 100", CacheKind::Bit, 115200, 100},
};

// Only the baud rate is set, the rest of the frame format keeps its defaults. A 32-bit value at
// address a reads registers a and a + 1, so a block of them needs one register more than its
// addresses span.
WireLimits LimitsOf(const Line& line) {
    FrameFormat format;
    format.baud = line.baud;
    const bool bits = line.kind == CacheKind::Bit;
    return {line.maxQuantity, line.kind == CacheKind::Dword ? 1u : 0u, CostOf(format, bits)};
}

// The property of every block: within the read limit, and cheaper (or even) than any split at
// one of its gaps into two requests.
std::string Breach(const WirePlanner& planner, const Blocks& blocks) {
    const WireCost& cost = planner.Limits().cost;
    for (const auto& block : blocks) {
        const std::uint32_t first = block.front();
        // Both ends are included. Quantity turns the number of addresses spanned into the number
        // of items requested, which for 32-bit values is one more.
        const auto quantity = [&](std::uint32_t a, std::uint32_t b) {
            return planner.Quantity(b - a + 1);
        };
        // The limit is asked for by the block's first address, because a refused size lowers it
        // for one region and not for the whole map.
        if (quantity(first, block.back()) > planner.SizeAt(first))
            return "block at " + std::to_string(first) + " over the limit";
        // Tries a cut before each entry but the first. The two parts leave out the unread gap at
        // the cut but pay for a second request. A block of one address has no cut to try.
        for (std::size_t i = 1; i < block.size(); ++i) {
            const double whole = cost.BlockUs(quantity(first, block.back()));
            const double parts = cost.BlockUs(quantity(first, block[i - 1])) +
                                 cost.BlockUs(quantity(block[i], block.back()));
            // The margin absorbs floating-point rounding, so a block that costs the same as its
            // two parts passes.
            if (whole > parts + 1e-6)
                return "block at " + std::to_string(first) + " costs more than split at " +
                       std::to_string(block[i]);
        }
    }
    return {};
}

TEST(WirePlannerTest, RandomRegistrationsKeepTheInvariants) {
    for (const Line& line : kLines) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            // Seeded anew for each line and seed, so the line name and seed in a failure message
            // are enough to repeat that sequence alone.
            std::mt19937 rng(seed);
            PollCache cache(line.kind, LimitsOf(line));
            const std::uint32_t spread = line.kind == CacheKind::Bit ? 4000 : 600;
            std::uniform_int_distribution<std::uint32_t> pick(0, spread);
            std::vector<WireLesson> learned;
            for (int i = 0; i < 150; ++i) {
                const std::uint32_t a = pick(rng);
                // Of eight equally likely draws, one refuses an item, one refuses a size, one
                // polls and five register an address.
                switch (rng() % 8) {
                    case 0:
                        cache.RefusedItem(a, learned);
                        break;
                    case 1: {
                        std::int32_t first = 0;
                        std::int32_t length = 0;
                        // Takes the first entry at or above a and refuses the block that holds it,
                        // with the block's own start and quantity, as a device would. Above the
                        // last entry there is nothing to refuse and the step does nothing.
                        const auto at = cache.Entries().lower_bound(a);
                        if (at != cache.Entries().end() &&
                            cache.FindBlock(at->first, first, length))
                            cache.RefusedSize(static_cast<std::uint32_t>(first),
                                              cache.Wire()->Quantity(length), learned);
                        break;
                    }
                    case 2:
                        // Polling the lowest entry moves the scan count on, so re-probes can fall
                        // due in the middle of a sequence. An empty map has no first entry to
                        // read.
                        if (!cache.Entries().empty())
                            cache.BeforePoll(cache.Entries().begin()->first);
                        break;
                    default:
                        cache.AddAddress(a);
                }
                const FlagMap flags = FlagsOf(cache.Entries());
                const std::string msg = std::string(line.name) + " seed " + std::to_string(seed);
                ASSERT_EQ(InvariantBreach(flags), "") << msg;
                // PlanAll writes the flags, so it works on a copy and the cache goes on with its
                // own plan. Equal flags show that planning step by step leaves no trace of the
                // order of events.
                CacheEntries fresh = cache.Entries();
                cache.Wire()->PlanAll(fresh);
                ASSERT_EQ(FlagsOf(fresh), flags) << msg << ": planned afresh";
                ASSERT_EQ(Breach(*cache.Wire(), BlocksOf(flags)), "") << msg;
            }
        }
    }
}

TEST(WirePlannerTest, BridgesGapsCheaperThanARequest) {
    // 9600 baud 8N1: a register costs 2 characters (2.1 ms), a request about 22 ms.
    const WireLimits limits = LimitsOf(kLines[0]);
    PollCache cache(CacheKind::Word, limits);
    for (std::uint32_t a : {0u, 10u, 20u, 100u, 140u}) cache.AddAddress(a);
    // From 0 to 10 lie 9 unread registers, about 19 ms, which is less than a request of 22 ms, so
    // the gap is read through. The 39 registers between 100 and 140 would take about 81 ms, so a
    // new request is cheaper.
    EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())), (Blocks{{0, 10, 20}, {100}, {140}}));
    // The sum is 22193 microseconds. The tolerance covers rounding: a character of 10 bits at 9600
    // baud takes 1041.67 microseconds, not 1042.
    EXPECT_NEAR(limits.cost.requestUs, 13 * 1042 + 3647 + 5000, 10);
}

TEST(WirePlannerTest, ARefusedItemStandsAloneUntilItsReprobe) {
    struct Case {
        const char* name;
        CacheKind kind;
        std::vector<std::uint32_t> registered;
        std::uint32_t item;
        Blocks learned;
    };
    // An unregistered item still matters: with 5 refused, no block may read across the gap from 4
    // to 7. In the last case the 32-bit value at 4 reads registers 4 and 5 and the one at 5 reads
    // 5 and 6, so both stand alone, while 6 can still join 9.
    const Case cases[] = {
        {"unregistered register", CacheKind::Word, {0, 1, 2, 4, 7, 9}, 5, {{0, 1, 2, 4}, {7, 9}}},
        {"registered register",
         CacheKind::Word,
         {0, 1, 2, 4, 5, 6, 9},
         5,
         {{0, 1, 2, 4}, {5}, {6, 9}}},
        {"bit", CacheKind::Bit, {0, 3, 5, 8}, 3, {{0}, {3}, {5, 8}}},
        {"dword: both values that read it",
         CacheKind::Dword,
         {0, 1, 2, 4, 5, 6, 9},
         5,
         {{0, 1, 2}, {4}, {5}, {6, 9}}},
    };
    for (const Case& c : cases) {
        PollCache cache(c.kind,
                        LimitsOf({c.name, c.kind, 9600, c.kind == CacheKind::Bit ? 2000u : 125u}));
        for (std::uint32_t a : c.registered) cache.AddAddress(a);
        // The map has to start as one block, otherwise the splits below would not show what the
        // refusal did.
        ASSERT_EQ(BlocksOf(FlagsOf(cache.Entries())).size(), 1u) << c.name;
        std::vector<WireLesson> learned;
        cache.RefusedItem(c.item, learned);
        EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())), c.learned) << c.name;
        // An ASSERT, since the learned lessons are counted against the re-probe below and an empty
        // list would make that comparison pass for nothing.
        ASSERT_FALSE(learned.empty()) << c.name;
        for (const WireLesson& lesson : learned)
            EXPECT_EQ(lesson.probeAt, WireRules::kProbeScans) << c.name;

        // Lifted at its re-probe, and then the whole map is one block again.
        for (std::uint32_t scan = 1; scan < WireRules::kProbeScans; ++scan)
            EXPECT_TRUE(cache.BeforePoll(0).empty()) << c.name;
        // The call number kProbeScans lifts the lessons and returns as many as were learned; the
        // calls before it returned none. learned must still hold the first lessons here, so it is
        // cleared only afterwards.
        EXPECT_EQ(cache.BeforePoll(0).size(), learned.size()) << c.name;
        EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())).size(), 1u) << c.name;
        // Learned again: twice as long until the next re-probe.
        learned.clear();
        cache.RefusedItem(c.item, learned);
        // probeAt is an absolute scan number: kProbeScans scans have passed, and the second wait
        // is twice as long. With 20 scans that makes 20 + 40 = 60.
        EXPECT_EQ(learned.front().probeAt, 2 * WireRules::kProbeScans + WireRules::kProbeScans)
            << c.name;
    }
}

TEST(WirePlannerTest, ASizeRefusalLowersTheBlocksFromItsRegionOnly) {
    PollCache cache(CacheKind::Word, LimitsOf(kLines[0]));
    for (std::uint32_t a = 0; a < 250; a += 2) cache.AddAddress(a);
    // The even addresses 0 to 248 have gaps of one register, cheap enough to read through, so only
    // the limit of 125 splits them: 0 to 124 and 126 to 248.
    ASSERT_EQ(BlocksOf(FlagsOf(cache.Entries())).size(), 2u) << "125 registers and the rest";
    std::vector<WireLesson> learned;
    ASSERT_TRUE(cache.RefusedSize(0, 125, learned));
    ASSERT_EQ(learned.size(), 1u);
    // The text counts from one, so addresses 0 to 124 appear as 4x1 to 4x125.
    EXPECT_EQ(LessonText(learned[0], "4x"),
              "at most 64 items from 4x1..4x125, re-probed at scan 20");
    const Blocks blocks = BlocksOf(FlagsOf(cache.Entries()));
    // Blocks starting in 0..124 read at most 64 registers; from 128 on, as before.
    ASSERT_EQ(blocks.size(), 3u);
    // 0 to 62 is 63 registers, and taking in 64 would make 65, over the lowered limit. The same
    // holds from 64 to 126. The block from 128 starts outside the region and may span 121
    // registers.
    EXPECT_EQ(blocks[0].back(), 62u);
    EXPECT_EQ(blocks[1].front(), 64u);
    EXPECT_EQ(blocks[1].back(), 126u);
    EXPECT_EQ(blocks[2].front(), 128u);
    EXPECT_EQ(blocks[2].back(), 248u);
    PollCache single(CacheKind::Dword, LimitsOf(kLines[2]));
    single.AddAddress(7);
    EXPECT_FALSE(single.RefusedSize(7, 2, learned)) << "a lone 32-bit value reads no less";
}

TEST(WirePlannerTest, SizeRefusalsSettleAtTheDevicesLimit) {
    struct Case {
        std::uint32_t deviceLimit;
        std::uint32_t settled;
        std::uint32_t step;  // every n-th register registered
    };
    // Sizes come down in powers of two, so a device limit of 20 settles at 16: 32 is still
    // refused, and 16 is the next size tried.
    for (const auto [deviceLimit, settled, step] :
         {Case{8, 8, 1}, Case{16, 16, 1}, Case{64, 64, 1}, Case{20, 16, 1}, Case{1, 1, 1},
          Case{32, 32, 2}}) {
        PollCache cache(CacheKind::Word, LimitsOf(kLines[0]));
        for (std::uint32_t a = 0; a < 400; a += step) cache.AddAddress(a);
        // As a scan meets them: each refusal re-plans before the next block is read.
        std::vector<WireLesson> learned;
        for (bool refused = true; refused;) {
            refused = false;
            // The blocks are a snapshot that a refusal makes out of date, so the loop breaks after
            // each one and reads the plan again. It ends once a whole pass meets no block over the
            // device limit.
            for (const auto& block : BlocksOf(FlagsOf(cache.Entries()))) {
                const auto length = block.back() - block.front() + 1;
                if (length <= deviceLimit) continue;
                // A refusal that lowers nothing ends the test here instead of repeating the same
                // pass forever.
                ASSERT_TRUE(cache.RefusedSize(block.front(), length, learned));
                refused = true;
                break;
            }
        }
        const Blocks blocks = BlocksOf(FlagsOf(cache.Entries()));
        std::uint32_t widest = 0;
        for (const auto& block : blocks)
            widest = std::max(widest, block.back() - block.front() + 1);
        // With every second register registered, a block that may read 32 runs from 0 to 30 and so
        // spans 31.
        EXPECT_EQ(widest, settled - (step - 1)) << deviceLimit;
        // Allows a quarter more blocks than the fewest possible. For a settled size of 16 that is
        // 25 blocks at best and 31 at most.
        EXPECT_LE(blocks.size(), (400 + settled - 1) / settled * 5 / 4) << deviceLimit;
    }
}

TEST(WirePlannerTest, NeverCostlierThanTheDescribedBlocks) {
    for (const Line& line : kLines) {
        // The described cache is built from the kind alone and knows nothing of a line's maximum,
        // so register lines with a lowered maximum offer no fair comparison. Both bit lines stay
        // in.
        if (line.maxQuantity < 125 && line.kind != CacheKind::Bit) continue;
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            std::mt19937 rng(seed);
            const WireLimits limits = LimitsOf(line);
            PollCache wire(line.kind, limits);
            PollCache described(line.kind);
            // The range grows with the seed, from 0 to 40, where addresses crowd and repeat, up to
            // 0 to 800, where they lie apart.
            std::uniform_int_distribution<std::uint32_t> pick(0, seed * 40);
            for (int i = 0; i < 100; ++i) {
                const std::uint32_t a = pick(rng);
                wire.AddAddress(a);
                described.AddAddress(a);
            }
            // Prices both plans with the same wire cost, whichever planner made the blocks. extra
            // adds the second register of the last 32-bit value.
            const auto cost = [&](const PollCache& cache) {
                double us = 0;
                for (const auto& block : BlocksOf(FlagsOf(cache.Entries())))
                    us += limits.cost.BlockUs(limits.extra + block.back() - block.front() + 1);
                return us;
            };
            EXPECT_LE(cost(wire), cost(described) + 1e-6) << line.name << " seed " << seed;
        }
    }
}

}  // namespace
