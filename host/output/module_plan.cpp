/*
 * Fetches the poll plan from the driver's diagnostics interface and renders it as text or as one
 * JSON line. ReadModulePlan returns a flat list that mixes polled blocks with learned limits, and
 * both formatters walk it through ForEachCache, which splits it into runs of equal station, area
 * and width. Only neighbours are compared and nothing is sorted here, so the items of one cache
 * have to arrive together. Addresses are 0-based in the items and printed 1-based.
 */
#include "host/output/module_plan.h"

#include <algorithm>
#include <tuple>

#include "cache/wire_rules.h"

namespace host {
namespace {

constexpr const char* kPrefixes[] = {"0x", "1x", "3x", "4x"};

// An area outside 0 to 3 gives "?x" instead of an index past the end of kPrefixes.
const char* Prefix(const PlanItem& item) {
    return item.area >= 0 && item.area <= 3 ? kPrefixes[item.area] : "?x";
}

// Width counts too: one station's 4x area held as 16-bit and as 32-bit values makes two caches
// with a heading each.
bool SameCache(const PlanItem& a, const PlanItem& b) {
    return std::tie(a.station, a.area, a.width) == std::tie(b.station, b.area, b.width);
}

// The items of one cache each: [begin, end) runs of `items`.
template <typename Visit>
void ForEachCache(const std::vector<PlanItem>& items, Visit visit) {
    for (auto begin = items.begin(); begin != items.end();) {
        // *begin matches itself, so end lies past begin and the loop advances.
        const auto end = std::find_if(
            begin, items.end(), [&](const PlanItem& item) { return !SameCache(*begin, item); });
        visit(begin, end);
        begin = end;
    }
}

// A cut gets the one-address range from first to first + 1, a size lesson its whole length: with
// first 12, a cut ends at 13 and a size lesson of length 8 at 20.
WireLesson LessonOf(const PlanItem& item) {
    const bool cut = item.kind == PLAN_CUT;
    return {cut ? WireLesson::Kind::Cut : WireLesson::Kind::Size, item.first,
            cut ? item.first + 1 : item.first + item.length, item.quantity, item.probeAt};
}

std::string CacheName(const PlanItem& item) {
    std::string name = std::string("station ") + std::to_string(item.station) + " " + Prefix(item);
    if (item.width == 32) name += " (32-bit)";
    return name;
}

}  // namespace

std::optional<std::vector<PlanItem>> ReadModulePlan(IDeviceDriver* driver) {
    void* found = nullptr;
    if (driver->QueryInterface(IID_ITorvaneDiagnostics2, &found) != S_OK || found == nullptr)
        return std::nullopt;
    auto* diagnostics = static_cast<ITorvaneDiagnostics2*>(found);
    std::vector<PlanItem> items;
    std::int32_t count = 0;
    // Without a buffer this call only asks for the count.
    HRESULT result = diagnostics->GetPlan(sizeof(PlanItem), nullptr, 0, &count);
    if (result == S_OK && count > 0) {
        items.resize(static_cast<std::size_t>(count));
        result = diagnostics->GetPlan(sizeof(PlanItem), items.data(), count, &count);
        // The count may differ on the second call: 5 slots and a count of 3 leave 3 items, a count
        // of 7 leaves the 5 there was room for.
        items.resize(std::min(items.size(), static_cast<std::size_t>(count)));
    }
    // Released before the result is checked, so a failed GetPlan gives the reference back too.
    diagnostics->Release();
    if (result != S_OK) return std::nullopt;
    // A module with shorter records leaves the later fields zero.
    for (PlanItem& item : items)
        if (item.size < sizeof(PlanItem))
            std::fill(reinterpret_cast<char*>(&item) + item.size,
                      reinterpret_cast<char*>(&item + 1), 0);
    return items;
}

std::string FormatModulePlan(const std::vector<PlanItem>& items) {
    if (items.empty()) return "plan: no tags polled\n";
    std::string text;
    ForEachCache(items, [&](auto begin, auto end) {
        // Lessons share the run with the blocks but are no requests, so they stay out of the
        // count.
        const auto requests =
            std::count_if(begin, end, [](const PlanItem& item) { return item.kind == PLAN_BLOCK; });
        text += CacheName(*begin) + ": " + std::to_string(requests) +
                (requests == 1 ? " request" : " requests") + " per scan";
        if (begin->scans != 0) text += ", " + std::to_string(begin->scans) + " scans so far";
        text += "\n ";
        for (auto item = begin; item != end; ++item)
            if (item->kind == PLAN_BLOCK)
                text += std::string(" ") + Prefix(*item) + std::to_string(item->first + 1) + "," +
                        std::to_string(item->length);
        text += "\n";
        for (auto item = begin; item != end; ++item) {
            if (item->kind == PLAN_BLOCK) continue;
            text += "  learned: " + LessonText(LessonOf(*item), Prefix(*item));
            // probeAt is a scan number, not a delay: probeAt 21 after 3 scans prints "in 18
            // scans". The comparison also keeps the difference above zero.
            if (item->probeAt > item->scans)
                text += " (in " + std::to_string(item->probeAt - item->scans) + " scans)";
            text += "\n";
        }
    });
    return text;
}

std::string FormatModulePlanJson(const std::vector<PlanItem>& items) {
    std::string json = "{\"plan\":[";
    bool firstCache = true;
    ForEachCache(items, [&](auto begin, auto end) {
        if (!firstCache) json += ",";
        firstCache = false;
        json += "{\"station\":" + std::to_string(begin->station) + ",\"area\":\"" + Prefix(*begin) +
                "\",\"width\":" + std::to_string(begin->width) +
                ",\"scans\":" + std::to_string(begin->scans) + ",\"blocks\":[";
        // The two kinds may come interleaved, while the JSON wants an array for each, so one pass
        // fills two strings.
        std::string blocks;
        std::string lessons;
        for (auto item = begin; item != end; ++item) {
            if (item->kind == PLAN_BLOCK) {
                blocks += (blocks.empty() ? "[" : ",[") + std::to_string(item->first + 1) + "," +
                          std::to_string(item->length) + "]";
                continue;
            }
            lessons += lessons.empty() ? "{" : ",{";
            if (item->kind == PLAN_CUT) {
                lessons += "\"kind\":\"cut\",\"at\":" + std::to_string(item->first + 1);
            } else {
                // Here "end" is the last address, inclusive: first 12 with length 8 prints 13 and
                // 20.
                lessons += "\"kind\":\"size\",\"first\":" + std::to_string(item->first + 1) +
                           ",\"end\":" + std::to_string(item->first + item->length) +
                           ",\"quantity\":" + std::to_string(item->quantity);
            }
            lessons += ",\"probe_at\":" + std::to_string(item->probeAt) + "}";
        }
        json += blocks + "],\"lessons\":[" + lessons + "]}";
    });
    return json + "]}\n";
}

}  // namespace host
