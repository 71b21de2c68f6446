/*
 * Stores cuts and size regions in ordered maps and answers the planner's questions by looking up
 * the nearest one. Learning a lesson sets the scan at which LiftDue removes it again. The count of
 * how often it was learned outlives that removal, so a refusal that returns is kept for longer
 * each time, up to the backoff limit.
 */
#include "cache/wire_rules.h"

#include <algorithm>

bool WireRules::Crosses(std::uint32_t last, std::uint32_t next) const {
    // A cut at last itself lies below last and parts nothing here: a cut at 13 separates 12 from
    // 13, but not 13 from 14.
    const auto cut = cuts_.upper_bound(last);
    return cut != cuts_.end() && cut->first <= next;
}

std::uint32_t WireRules::SizeAt(std::uint32_t start, std::uint32_t limit) const {
    auto region = sizes_.upper_bound(start);
    if (region == sizes_.begin()) return limit;
    --region;
    return start < region->second.end ? std::min(limit, region->second.quantity) : limit;
}

std::uint32_t WireRules::ProbeAt(WireLesson::Kind kind, std::uint32_t first, std::uint32_t scan) {
    // The count before this lesson sets the wait: 20 scans at first, then 40, 80 and so on up to
    // 20 << 6 = 1280.
    const std::uint32_t times = learned_[{kind, first}]++;
    return scan + (kProbeScans << std::min(times, kMaxBackoff));
}

WireLesson WireRules::Cut(std::uint32_t address, std::uint32_t scan) {
    const std::uint32_t probeAt = ProbeAt(WireLesson::Kind::Cut, address, scan);
    cuts_[address] = probeAt;
    return {WireLesson::Kind::Cut, address, address + 1, 0, probeAt};
}

void WireRules::SplitAt(std::uint32_t at) {
    auto region = sizes_.upper_bound(at);
    if (region == sizes_.begin()) return;
    --region;
    if (region->first == at || region->second.end <= at) return;
    // Both halves keep the quantity and probeAt: [10, 50) split at 30 becomes [10, 30) and [30,
    // 50).
    Region upper = region->second;
    region->second.end = at;
    sizes_.emplace(at, upper);
}

WireLesson WireRules::Size(std::uint32_t first, std::uint32_t end, std::uint32_t quantity,
                           std::uint32_t scan) {
    const std::uint32_t probeAt = ProbeAt(WireLesson::Kind::Size, first, scan);
    // After the splits no region straddles first or end, so the walk below changes nothing outside
    // the range and stops exactly at end.
    SplitAt(first);
    SplitAt(end);
    // Lower what lies in [first, end), fill what no region held.
    std::uint32_t at = first;
    auto region = sizes_.lower_bound(first);
    while (at < end) {
        if (region != sizes_.end() && region->first == at) {
            // A stricter region keeps its own quantity and probeAt. Learning 16 for [5, 30) over
            // [10, 20) at 8 leaves that at 8 and adds [5, 10) and [20, 30) at 16.
            if (quantity < region->second.quantity)
                region->second = {region->second.end, quantity, probeAt};
            at = region->second.end;
            ++region;
            continue;
        }
        const std::uint32_t stop =
            region != sizes_.end() && region->first < end ? region->first : end;
        region = std::next(sizes_.emplace_hint(region, at, Region{stop, quantity, probeAt}));
        at = stop;
    }
    return {WireLesson::Kind::Size, first, end, quantity, probeAt};
}

// Due means probeAt <= scan. One learned size may come back as several lessons, one for each
// region it was stored in.
std::vector<WireLesson> WireRules::LiftDue(std::uint32_t scan) {
    std::vector<WireLesson> lifted;
    for (auto it = cuts_.begin(); it != cuts_.end();) {
        if (it->second > scan) {
            ++it;
            continue;
        }
        lifted.push_back({WireLesson::Kind::Cut, it->first, it->first + 1, 0, it->second});
        it = cuts_.erase(it);
    }
    for (auto it = sizes_.begin(); it != sizes_.end();) {
        if (it->second.probeAt > scan) {
            ++it;
            continue;
        }
        lifted.push_back({WireLesson::Kind::Size, it->first, it->second.end, it->second.quantity,
                          it->second.probeAt});
        it = sizes_.erase(it);
    }
    return lifted;
}

std::vector<WireLesson> WireRules::Lessons() const {
    std::vector<WireLesson> lessons;
    for (const auto& [address, probeAt] : cuts_)
        lessons.push_back({WireLesson::Kind::Cut, address, address + 1, 0, probeAt});
    for (const auto& [first, region] : sizes_)
        lessons.push_back(
            {WireLesson::Kind::Size, first, region.end, region.quantity, region.probeAt});
    return lessons;
}

std::string LessonText(const WireLesson& lesson, const char* prefix) {
    const std::string probe = ", re-probed at scan " + std::to_string(lesson.probeAt);
    if (lesson.kind == WireLesson::Kind::Cut)
        return std::string("cut below ") + prefix + std::to_string(lesson.first + 1) + probe;
    // The exclusive 0-based end equals the 1-based last address, so only first gets + 1: [0, 64)
    // prints as 1..64.
    return "at most " + std::to_string(lesson.quantity) + " items from " + prefix +
           std::to_string(lesson.first + 1) + ".." + prefix + std::to_string(lesson.end) + probe;
}
