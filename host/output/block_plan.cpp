#include "host/output/block_plan.h"

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "cache/poll_cache.h"
#include "driver/request_settings.h"

namespace host {
namespace {

constexpr const char* kPrefixes[] = {"0x", "1x", "3x", "4x"};

CacheKind KindOf(const TagAddress& tag) {
    if (tag.area == AREA_COILS || tag.area == AREA_INPUTS) return CacheKind::Bit;
    return tag.dataType == DT_LONG || tag.dataType == DT_FLOAT ? CacheKind::Dword : CacheKind::Word;
}

struct Totals {
    int requests = 0;
    double lineUs = 0;
};

// The blocks of one cache as "4x1,40", adding each request and its line time to `totals`; a
// request reads `extra` items beyond its block (one register for 32-bit values).
std::string Blocks(const PollCache& cache, int area, const WireLimits& limits, Totals& totals) {
    std::string text;
    std::int32_t last = -1;
    for (const auto& [address, entry] : cache.Entries()) {
        std::int32_t first = 0;
        std::int32_t length = 0;
        cache.FindBlock(address, first, length);
        if (first == last) continue;
        last = first;
        ++totals.requests;
        totals.lineUs += limits.cost.BlockUs(static_cast<std::uint32_t>(length) + limits.extra);
        text += std::string(" ") + kPrefixes[area] + std::to_string(first + 1) + "," +
                std::to_string(length);
    }
    return text;
}

}  // namespace

std::string FormatBlockPlans(const std::vector<BoundTag>& tags, const Options& options) {
    FrameFormat format;
    format.baud = options.baud;
    format.dataBits = static_cast<std::uint32_t>(options.dataBits);
    format.parity = options.parityIndex != 2;
    format.stopBits = static_cast<std::uint32_t>(options.stopBits);
    const RequestSettings settings = ReadRequestSettings(options.portIndex);

    using Key = std::tuple<std::int32_t, int, CacheKind>;  // station, area, width
    std::map<Key, std::vector<std::uint32_t>> groups;
    for (const BoundTag& tag : tags) {
        for (const TagAddress& item : tag.items) {
            if (item.area < 0 || item.area > 3 || item.address < 1) continue;
            groups[{tag.station, item.area, KindOf(item)}].push_back(
                static_cast<std::uint32_t>(item.address - 1));
        }
    }

    std::string text;
    for (const BlockPlan plan : {BlockPlan::Described, BlockPlan::Wire}) {
        Totals totals;
        std::string lines;
        for (const auto& [key, addresses] : groups) {
            const auto& [station, area, kind] = key;
            const bool bits = kind == CacheKind::Bit;
            const std::uint32_t readLimit = bits ? settings.maxBits : settings.maxRegisters;
            const WireLimits limits{readLimit, kind == CacheKind::Dword ? 1u : 0u,
                                    CostOf(format, bits)};
            const auto cache = plan == BlockPlan::Wire
                                   ? std::make_unique<PollCache>(kind, limits)
                                   : std::make_unique<PollCache>(kind, readLimit);
            for (const std::uint32_t a : addresses) cache->AddAddress(a);
            lines += "  station " + std::to_string(station) + Blocks(*cache, area, limits, totals) +
                     "\n";
        }
        char summary[96];
        std::snprintf(summary, sizeof(summary), ": %d request%s per scan, %.1f ms on the line\n",
                      totals.requests, totals.requests == 1 ? "" : "s", totals.lineUs / 1000);
        text += std::string(BlockPlanName(plan)) + summary + lines;
    }
    return text;
}

}  // namespace host
