// Registering addresses into one poll cache (the described block planner and the wire plan at
// 9600 baud), and the cache's read hit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cache/poll_cache.h"

namespace {

using Addresses = std::vector<std::uint32_t>;

constexpr std::uint32_t kAddressCount = 65534;  // 0-based protocol addresses 0..65533

Addresses Ascending(std::uint32_t n) {
    Addresses a(n);
    std::iota(a.begin(), a.end(), 0u);
    return a;
}

Addresses Descending(std::uint32_t n) {
    Addresses a = Ascending(n);
    std::reverse(a.begin(), a.end());
    return a;
}

// The fixed seed gives the same order on each run, so timings stay comparable. The addresses are
// still the dense range 0..n-1; just their order changes.
Addresses Random(std::uint32_t n) {
    Addresses a = Ascending(n);
    std::shuffle(a.begin(), a.end(), std::mt19937(12345));
    return a;
}

// n distinct addresses drawn uniformly from the whole address range.
Addresses Sparse(std::uint32_t n) {
    // Shuffling the full range and keeping a prefix yields distinct addresses without checking for
    // repeats. n must not exceed kAddressCount, since resize would then append zeros, which repeat
    // address 0.
    Addresses a = Random(kAddressCount);
    a.resize(n);
    return a;
}

void AddAddresses(benchmark::State& state, CacheKind kind, bool wire, const Addresses& addresses) {
    FrameFormat format;
    format.baud = 9600;
    const bool bits = kind == CacheKind::Bit;
    const WireLimits limits{bits ? 2000u : 125u, kind == CacheKind::Dword ? 1u : 0u,
                            CostOf(format, bits)};
    for (auto _ : state) {
        auto cache =
            wire ? std::make_unique<PollCache>(kind, limits) : std::make_unique<PollCache>(kind);
        for (const std::uint32_t a : addresses) cache->AddAddress(a);
        benchmark::DoNotOptimize(cache->Entries().size());  // the wire plan lays its blocks here
        // Freeing the cache's entries is kept out of the timing; left to the end of the loop body,
        // the destructor would be measured too.
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}

void RegisterAddAddress(const std::string& kindName, CacheKind kind, const std::string& order,
                        const Addresses& addresses) {
    for (const bool wire : {false, true}) {
        const std::string name = std::string(wire ? "BM_AddAddressWire/" : "BM_AddAddress/") +
                                 kindName + "/" + order + "/" + std::to_string(addresses.size());
        // The library keeps its own copy of the arguments, so callers may pass a temporary list. A
        // name comes out as, for example, BM_AddAddressWire/word/random/1000.
        benchmark::RegisterBenchmark(name.c_str(), AddAddresses, kind, wire, addresses)
            ->Unit(benchmark::kMillisecond);
    }
}

// Each iteration hands out one valid value; the cache is refilled once every address is taken.
void BM_FetchHit(benchmark::State& state) {
    constexpr std::uint32_t kEntries = 10000;
    PollCache cache(CacheKind::Word);
    for (std::uint32_t a = 0; a < kEntries; ++a) cache.AddAddress(a);
    const std::vector<std::int32_t> values(kEntries, 42);
    // Starting at the full count makes the first iteration fill the cache before anything is
    // fetched.
    std::uint32_t taken = kEntries;
    std::uint32_t address = 0;
    for (auto _ : state) {
        if (taken == kEntries) {
            state.PauseTiming();
            cache.StoreRange(values.data(), 0, kEntries);
            taken = 0;
            state.ResumeTiming();
        }
        // 7919 shares no factor with 10000, so the walk 7919, 5838, 3757, ... comes back to 0 only
        // after 10000 steps. No address is therefore asked for twice between two refills.
        address = (address + 7919) % kEntries;  // every address once per round
        std::int32_t value = 0;
        benchmark::DoNotOptimize(cache.Fetch(value, address, true, true));
        benchmark::DoNotOptimize(value);
        ++taken;
    }
}
BENCHMARK(BM_FetchHit);

// Initializing this constant runs the lambda before main, which is what registers the benchmarks;
// the value itself carries nothing.
const bool kRegistered = [] {
    const std::pair<const char*, CacheKind> kinds[] = {
        {"bit", CacheKind::Bit}, {"word", CacheKind::Word}, {"dword", CacheKind::Dword}};
    for (const auto& [kindName, kind] : kinds) {
        for (const std::uint32_t n : {1000u, 10000u, 50000u, kAddressCount}) {
            RegisterAddAddress(kindName, kind, "ascending", Ascending(n));
            RegisterAddAddress(kindName, kind, "descending", Descending(n));
            RegisterAddAddress(kindName, kind, "random", Random(n));
        }
    }
    // Unlike the dense lists above, these leave holes: 10000 of 65534 addresses is about one in
    // 6.5, 50000 about three in four.
    RegisterAddAddress("word", CacheKind::Word, "sparse", Sparse(10000));
    RegisterAddAddress("word", CacheKind::Word, "sparse", Sparse(50000));
    return true;
}();

}  // namespace
