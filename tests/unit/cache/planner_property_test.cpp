// Random registrations: the block invariant and FindBlock hold after each one, and the flags
// match the step-by-step reference planner exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "block_view.h"
#include "cache/poll_cache.h"
#include "literal_planner.h"

namespace {

using Addresses = std::vector<std::uint32_t>;
using Generator = std::function<Addresses(std::mt19937&, PlannerLimits, std::size_t)>;

// Both ends are included, and lo must not exceed hi, which the distribution requires.
std::uint32_t Pick(std::mt19937& rng, std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}

// Steps around the limits, so that gaps and spans of exactly the limits come up often.
Addresses Walk(std::mt19937& rng, PlannerLimits limits, std::size_t n, std::uint32_t base) {
    const std::uint32_t g = limits.gapLimit;
    // The entries 1 and g stand twice, so each comes up in two picks of eight. The last step is
    // just over half the span limit, so two of them in a row always exceed the span, which forces
    // a new block inside a walk.
    const std::uint32_t steps[] = {1, 1, 2, g - 1, g, g, g + 1, limits.spanLimit / 2 + 1};
    Addresses out;
    std::uint32_t a = base + Pick(rng, 0, 3);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(a);
        // Pick includes its upper end, hence the size less one. The sum is unsigned, so a walk
        // from a high base that passes 0xFFFFFFFF goes on from 0 with defined behaviour.
        a += steps[Pick(rng, 0, std::size(steps) - 1)];
    }
    return out;
}

// Takes the list by value, so the caller's own list keeps its order.
Addresses Shuffled(Addresses a, std::mt19937& rng) {
    std::shuffle(a.begin(), a.end(), rng);
    return a;
}

const std::vector<std::pair<std::string, Generator>>& Orders() {
    // Built once, on the first call. Both tests hold references into this list while they loop, so
    // it has to be static rather than a local.
    static const std::vector<std::pair<std::string, Generator>> orders = {
        {"ascending", [](auto& rng, auto l, auto n) { return Walk(rng, l, n, 0); }},
        {"descending",
         [](auto& rng, auto l, auto n) {
             Addresses a = Walk(rng, l, n, 0);
             std::reverse(a.begin(), a.end());
             return a;
         }},
        {"random", [](auto& rng, auto l, auto n) { return Shuffled(Walk(rng, l, n, 0), rng); }},
        {"dense",
         [](auto& rng, auto, auto n) {
             Addresses a(n);
             std::iota(a.begin(), a.end(), 0u);
             return Shuffled(a, rng);
         }},
        {"sparse",  // uniform over the address range, or with gaps around the gap limit
         [](auto& rng, auto l, auto n) {
             // n picks over 0 to n times the gap limit lie about one gap limit apart on average,
             // so joining and splitting both happen often.
             const std::uint32_t top =
                 Pick(rng, 0, 1) ? 65533 : static_cast<std::uint32_t>(n) * l.gapLimit;
             Addresses a;
             while (a.size() < n) a.push_back(Pick(rng, 0, top));
             return a;  // repeats included
         }},
        {"clustered",
         [](auto& rng, auto l, auto n) {
             Addresses a;
             while (a.size() < n) {
                 const std::uint32_t centre = Pick(rng, 0, 4000);
                 // The width reaches three times the span limit, so one cluster may need several
                 // blocks. The centre is the low end of the cluster: members lie from centre to
                 // centre + width.
                 const std::uint32_t width = Pick(rng, 1, 3 * l.spanLimit);
                 // The size is tested here as well as in the outer loop, so the last cluster is
                 // cut short and exactly n addresses come out.
                 for (int k = Pick(rng, 1, 40); k > 0 && a.size() < n; --k) {
                     a.push_back(centre + Pick(rng, 0, width));
                 }
             }
             return a;
         }},
        {"interleaved",  // a random half descending (new first entries), then the rest
         [](auto& rng, auto l, auto n) {
             Addresses down;
             Addresses rest;
             for (std::uint32_t a : Walk(rng, l, n, 0))
                 (Pick(rng, 0, 1) ? down : rest).push_back(a);
             std::reverse(down.begin(), down.end());
             down.insert(down.end(), rest.begin(), rest.end());
             // Shuffles only the tail that came from rest and leaves the descending half in front
             // untouched. If 1 and 4 of the walk 0, 1, 3, 4 go down, the result is 4, 1 and then 0
             // and 3 in either order.
             std::shuffle(down.end() - static_cast<std::ptrdiff_t>(rest.size()), down.end(), rng);
             return down;
         }},
        {"high",  // near the top of the unsigned range
         [](auto& rng, auto l, auto n) { return Shuffled(Walk(rng, l, n, 0xFFFF0000u), rng); }},
    };
    return orders;
}

const PlannerLimits kLimitSets[] = {LimitsOf(CacheKind::Bit), LimitsOf(CacheKind::Word)};

// Finds the kind again from the limits by the span alone, so the two kinds must differ in their
// span limit. Whatever is not the bit span counts as Word.
CacheKind KindOf(PlannerLimits limits) {
    return limits.spanLimit == LimitsOf(CacheKind::Bit).spanLimit ? CacheKind::Bit
                                                                  : CacheKind::Word;
}

// First address where the flags differ, as text; empty when equal.
std::string FlagDifference(const CacheEntries& entries, const FlagMap& expected) {
    // With equal sizes the two maps can be walked side by side, and e cannot run past the end of
    // expected.
    if (entries.size() != expected.size()) return "entry counts differ";
    auto e = expected.begin();
    for (const auto& [address, entry] : entries) {
        if (address != e->first) return "addresses differ at " + std::to_string(address);
        if (entry.flags != e->second) {
            return "flags at " + std::to_string(address) + ": " + std::to_string(entry.flags) +
                   " instead of " + std::to_string(e->second);
        }
        ++e;
    }
    return "";
}

TEST(BlockPlannerDifferential, FlagsMatchTheReferenceAfterEveryRegistration) {
    // One generator with a fixed seed feeds all rounds, so a changed draw in an early round
    // changes the sequences after it.
    std::mt19937 rng(20240611);
    int sequences = 0;
    for (const PlannerLimits limits : kLimitSets) {
        for (const auto& [order, generate] : Orders()) {
            for (int round = 0; round < 150; ++round, ++sequences) {
                // Rounds 0, 10, 20 and so on may register up to 1500 addresses, the others up to
                // 250.
                const std::size_t n = Pick(rng, 1, round % 10 == 0 ? 1500 : 250);
                const Addresses addresses = generate(rng, limits, n);
                const std::string where =
                    (testing::Message() << (order + " round " + std::to_string(round) + " span " +
                                            std::to_string(limits.spanLimit)))
                        .GetString();
                PollCache cache(KindOf(limits));
                LiteralPlanner reference(limits);
                for (std::size_t i = 0; i < addresses.size(); ++i) {
                    const std::uint32_t a = addresses[i];
                    // The return values are compared too, so both planners must give the same
                    // answer for a repeated address. ASSERT stops at the first difference, since
                    // later ones would only follow from it.
                    ASSERT_EQ(cache.AddAddress(a), reference.AddAddress(a))
                        << "adding " << a << where;
                    ASSERT_EQ(FlagDifference(cache.Entries(), reference.Flags()), "")
                        << "after adding " << a << " (step " << i << ")" << where;
                }
            }
        }
    }
    // Two limit sets, eight orders and 150 rounds make 2400. An order added to or dropped from
    // Orders fails here until the count is adapted.
    EXPECT_EQ(sequences, 2 * 8 * 150);
}

TEST(BlockPlannerProperty, InvariantAndFindBlockContainmentAfterEveryRegistration) {
    std::mt19937 rng(77);
    for (const PlannerLimits limits : kLimitSets) {
        for (const auto& [order, generate] : Orders()) {
            for (int round = 0; round < 20; ++round) {
                const std::string where =
                    (testing::Message() << (order + " round " + std::to_string(round))).GetString();
                PollCache cache(KindOf(limits));
                // Shorter sequences than in the differential test, because every member of every
                // block is looked up again after each registration.
                for (const std::uint32_t a : generate(rng, limits, Pick(rng, 1, 200))) {
                    cache.AddAddress(a);
                    const FlagMap flags = FlagsOf(cache.Entries());
                    // Has to come before BlocksOf, which reads only flags that satisfy the
                    // invariant.
                    ASSERT_EQ(InvariantBreach(flags), "") << "after adding " << a << where;
                    for (const auto& block : BlocksOf(flags)) {
                        ASSERT_LE(block.back() - block.front(), limits.spanLimit) << where;
                        for (const std::uint32_t member : block) {
                            std::int32_t start = 0;
                            std::int32_t length = 0;
                            ASSERT_TRUE(cache.FindBlock(member, start, length)) << where;
                            ASSERT_EQ(static_cast<std::uint32_t>(start), block.front()) << where;
                            // The length counts addresses with both ends included: a block from 0
                            // to 20 has length 21. FindBlock reports through signed integers, so
                            // the casts bring back addresses above 0x7FFFFFFF, as the order "high"
                            // produces them.
                            ASSERT_EQ(static_cast<std::uint32_t>(start) +
                                          static_cast<std::uint32_t>(length) - 1,
                                      block.back())
                                << where;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
