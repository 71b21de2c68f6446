// The plan of the poll caches as the diagnostics interface hands it out.
#include <algorithm>
#include <tuple>

#include "modbus/modbus_rtu_driver.h"

namespace {

// The value-initialised item leaves every field not set here or by the caller at zero, so a block
// carries no probeAt.
PlanItem Item(std::uint32_t station, std::int32_t area, CacheKind kind, PlanItemKind what) {
    PlanItem item{};
    item.size = sizeof(PlanItem);
    item.station = static_cast<std::int32_t>(station);
    item.area = area;
    item.width = kind == CacheKind::Bit ? 1 : kind == CacheKind::Word ? 16 : 32;
    item.kind = what;
    return item;
}

void AddCache(std::vector<PlanItem>& items, std::uint32_t station, std::int32_t area,
              CacheKind kind, const PollCache& cache) {
    // A 32-bit value takes two registers, so a Dword block reads one register past its last
    // address, as ReadTag does: 10 addresses give a quantity of 11.
    const std::uint32_t extra = kind == CacheKind::Dword ? 1 : 0;
    const WirePlanner* wire = cache.Wire();
    const std::uint32_t scans = wire != nullptr ? wire->Scans() : 0;
    // Entries of one block all find the same start, so comparing with the previous start lists the
    // block once, provided its entries follow one another. Addresses count from 0, so -1 matches
    // no block.
    std::int32_t last = -1;
    for (const auto& [address, entry] : cache.Entries()) {
        std::int32_t first = 0;
        std::int32_t length = 0;
        if (!cache.FindBlock(address, first, length) || first == last) continue;
        last = first;
        PlanItem block = Item(station, area, kind, PLAN_BLOCK);
        block.first = static_cast<std::uint32_t>(first);
        block.length = static_cast<std::uint32_t>(length);
        block.quantity = block.length + extra;
        block.scans = scans;
        items.push_back(block);
    }
    // Without a wire plan there are no lessons, and the blocks above report 0 scans.
    if (wire == nullptr) return;
    for (const WireLesson& lesson : wire->Lessons()) {
        const bool cut = lesson.kind == WireLesson::Kind::Cut;
        PlanItem item = Item(station, area, kind, cut ? PLAN_CUT : PLAN_SIZE);
        item.first = lesson.first;
        // A cut marks a single place and gets length 0. A size lesson spans first up to, but not
        // including, end: 100 and 120 give 20.
        item.length = cut ? 0 : lesson.end - lesson.first;
        item.quantity = lesson.quantity;
        item.probeAt = lesson.probeAt;
        item.scans = scans;
        items.push_back(item);
    }
}

}  // namespace

std::vector<PlanItem> ModbusRtuDriver::PlanItems() const {
    const std::pair<const StationCaches*, std::int32_t> holders[] = {
        {&coilCaches, 0},       {&inputCaches, 1},       {&inputWordCaches, 2},
        {&inputDwordCaches, 2}, {&holdingWordCaches, 3}, {&holdingDwordCaches, 3}};
    std::vector<PlanItem> items;
    for (const auto& [holder, area] : holders)
        for (const auto& [station, cache] : holder->All())
            AddCache(items, station, area, holder->Kind(), *cache);
    // The holders are walked area by area, so one station's items lie scattered until sorted. The
    // sort must be stable: the key leaves out kind and address, and equal items keep their order,
    // blocks before lessons.
    std::stable_sort(items.begin(), items.end(), [](const PlanItem& a, const PlanItem& b) {
        return std::tie(a.station, a.area, a.width) < std::tie(b.station, b.area, b.width);
    });
    return items;
}
