// The wire plan: random registrations at several line speeds and limits keep every address in
// exactly one block within the limits, and no block costs more than reading it in two parts;
// refused blocks are split at their gaps, in halves, or to a smaller request size.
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

const Line kLines[] = {
    {"words 9600", CacheKind::Word, 9600, 125},
    {"words 115200 max 16", CacheKind::Word, 115200, 16},
    {"dwords 19200", CacheKind::Dword, 19200, 125},
    {"dwords 9600 max 8", CacheKind::Dword, 9600, 8},
    {"bits 9600", CacheKind::Bit, 9600, 2000},
    {"bits 115200 max 100", CacheKind::Bit, 115200, 100},
};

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
        const auto quantity = [&](std::uint32_t a, std::uint32_t b) {
            return planner.Quantity(b - a + 1);
        };
        if (quantity(first, block.back()) > planner.MaxQuantity())
            return "block at " + std::to_string(first) + " over the limit";
        for (std::size_t i = 1; i < block.size(); ++i) {
            const double whole = cost.BlockUs(quantity(first, block.back()));
            const double parts = cost.BlockUs(quantity(first, block[i - 1])) +
                                 cost.BlockUs(quantity(block[i], block.back()));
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
            std::mt19937 rng(seed);
            PollCache cache(line.kind, LimitsOf(line));
            const std::uint32_t spread = line.kind == CacheKind::Bit ? 4000 : 600;
            std::uniform_int_distribution<std::uint32_t> pick(0, spread);
            for (int i = 0; i < 150; ++i) {
                cache.AddAddress(pick(rng));
                const FlagMap flags = FlagsOf(cache.Entries());
                const std::string msg = std::string(line.name) + " seed " + std::to_string(seed);
                ASSERT_EQ(InvariantBreach(flags), "") << msg;
                ASSERT_EQ(Breach(*cache.Wire(), BlocksOf(flags)), "") << msg;
            }
        }
    }
}

TEST(WirePlannerTest, BridgesGapsCheaperThanARequest) {
    // 9600 baud 8N1: a register costs 2 characters (2.3 ms), a request about 32 ms.
    const WireLimits limits = LimitsOf(kLines[0]);
    PollCache cache(CacheKind::Word, limits);
    for (std::uint32_t a : {0u, 10u, 20u, 100u, 140u}) cache.AddAddress(a);
    EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())), (Blocks{{0, 10, 20}, {100}, {140}}));
    EXPECT_NEAR(limits.cost.requestUs, 13 * 1042 + 2 * 3647 + 5000, 10);
}

TEST(WirePlannerTest, RefusedBlocksAreSplitAndStaySplit) {
    PollCache cache(CacheKind::Word, LimitsOf(kLines[0]));
    for (std::uint32_t a : {0u, 1u, 2u, 5u, 6u, 9u}) cache.AddAddress(a);
    ASSERT_EQ(BlocksOf(FlagsOf(cache.Entries())), (Blocks{{0, 1, 2, 5, 6, 9}}));
    EXPECT_FALSE(cache.SplitRefused(9, 1, 2)) << "a single address has nothing to split";

    EXPECT_TRUE(cache.SplitRefused(0, 10, 2));  // at its gaps
    EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())), (Blocks{{0, 1, 2}, {5, 6}, {9}}));
    EXPECT_TRUE(cache.SplitRefused(0, 3, 2));  // gapless: in halves
    EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())), (Blocks{{0, 1}, {2}, {5, 6}, {9}}));
    cache.AddAddress(3);  // a new address keeps the cuts learned
    EXPECT_EQ(BlocksOf(FlagsOf(cache.Entries())), (Blocks{{0, 1}, {2, 3}, {5, 6}, {9}}));
}

TEST(WirePlannerTest, SizeRefusalsSettleAtTheDevicesLimit) {
    struct Case {
        std::uint32_t deviceLimit;
        std::uint32_t settled;
    };
    for (const auto [deviceLimit, settled] :
         {Case{8, 8}, Case{16, 16}, Case{64, 64}, Case{20, 16}, Case{1, 1}}) {
        PollCache cache(CacheKind::Word, LimitsOf(kLines[0]));
        for (std::uint32_t a = 0; a < 125; ++a) cache.AddAddress(a);
        // As a scan meets them: each refusal re-plans before the next block is read.
        for (bool refused = true; refused;) {
            refused = false;
            for (const auto& block : BlocksOf(FlagsOf(cache.Entries()))) {
                const auto length = block.back() - block.front() + 1;
                if (length <= deviceLimit) continue;
                ASSERT_TRUE(cache.SplitRefused(block.front(), length, 3));
                refused = true;
                break;
            }
        }
        EXPECT_EQ(cache.Wire()->MaxQuantity(), settled) << deviceLimit;
    }
}

}  // namespace
