// The wire plan under any registrations, refusals, scans and turnarounds: every registered
// address in exactly one block (start ... end flags in order), no block over the request size
// in force at its start, and the plan the same as one planned afresh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cache/poll_cache.h"

namespace {

// Walks the entries in address order with at most one block open, then plans a copy afresh and
// compares the flags one by one. A block of one address carries both flags, so the start test has
// to come before the end test.
void CheckBlocks(const PollCache& cache) {
    const WirePlanner& planner = *cache.Wire();
    bool open = false;
    std::uint32_t start = 0;
    for (const auto& [address, entry] : cache.Entries()) {
        if ((entry.flags & BLOCK_START) != 0) {
            if (open) std::abort();
            open = true;
            start = address;
        }
        if (!open) std::abort();
        if ((entry.flags & BLOCK_END) != 0) {
            // The span counts unregistered addresses in between as well: a block from 10 to 14 is
            // measured as Quantity(5), even with nothing at 11 to 13.
            if (planner.Quantity(address - start + 1) > planner.SizeAt(start)) std::abort();
            open = false;
        }
    }
    if (open) std::abort();
    // PlanAll sets flags in this copy, so the cache keeps the plan it reached step by step for the
    // comparison and the next step.
    CacheEntries fresh = cache.Entries();
    planner.PlanAll(fresh);
    auto planned = cache.Entries().begin();
    for (const auto& [address, entry] : fresh)
        if (entry.flags != (planned++)->second.flags) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const CacheKind kinds[] = {CacheKind::Bit, CacheKind::Word, CacheKind::Dword};
    const CacheKind kind = kinds[data[0] % 3];
    FrameFormat format;
    // The same byte sets the rate and the request limit: 130 gives 1200 << 2 = 4800 baud and a
    // limit of 1 + 130 % 125 = 6.
    format.baud = 1200u << (data[1] % 8);
    const bool bits = kind == CacheKind::Bit;
    const WireLimits limits{1u + data[1] % 125u, kind == CacheKind::Dword ? 1u : 0u,
                            CostOf(format, bits)};
    PollCache cache(kind, limits);
    for (std::size_t i = 2; i + 3 <= size; i += 3) {
        const std::uint32_t value = static_cast<std::uint32_t>(data[i + 1] << 8 | data[i + 2]);
        std::vector<WireLesson> learned;
        switch (data[i] % 5) {
            case 0:
            case 1:
                cache.AddAddress(value);
                break;
            case 2: {
                std::int32_t first = 0;
                std::int32_t length = 0;
                // Moves a random value up to the next registered address, so that refusals hit
                // existing blocks more often.
                const auto it = cache.Entries().lower_bound(value);
                if (it == cache.Entries().end() || !cache.FindBlock(it->first, first, length))
                    break;
                const auto start = static_cast<std::uint32_t>(first);
                // Both refusals occur within this case: 12 has bit 3 set and refuses the size, 2
                // has it clear and refuses one item.
                if (data[i] & 8)
                    cache.RefusedSize(start, cache.Wire()->Quantity(length), learned);
                else
                    cache.RefusedItem(start + data[i + 2] % length, learned);
                break;
            }
            case 3:
                if (!cache.Entries().empty()) cache.BeforePoll(cache.Entries().begin()->first);
                break;
            default:
                cache.ObserveTurnaround(value * 100u);
                break;
        }
        CheckBlocks(cache);
    }
    return 0;
}
