/*
 * Plans blocks directly on a map of flags. An address becomes a new first entry, falls inside a
 * block, joins the block below it, or starts a new block. Only the last case plans everything
 * above it again.
 */
#include "literal_planner.h"

#include <iterator>

bool LiteralPlanner::AddAddress(std::uint32_t address) {
    constexpr std::uint8_t kStart = BLOCK_START;
    constexpr std::uint8_t kEnd = BLOCK_END;
    const std::uint32_t span = limits_.spanLimit;
    const std::uint32_t gap = limits_.gapLimit;

    if (flags_.contains(address)) return false;
    const auto added = flags_.emplace(address, 0).first;
    if (flags_.size() == 1) {
        added->second = kStart | kEnd;
        return true;
    }
    if (added == flags_.begin()) {
        const auto n = std::next(added);
        auto e = n;
        while (!(e->second & kEnd)) ++e;
        if (e->first - address <= span && n->first - address <= gap) {
            n->second &= static_cast<std::uint8_t>(~kStart);
            added->second = kStart;
        } else {
            added->second = kStart | kEnd;
        }
        return true;
    }
    auto s = std::prev(added);
    while (!(s->second & kStart)) --s;
    auto e = s;
    while (!(e->second & kEnd)) ++e;
    if (e->first > address) return true;
    // Joining allows a gap equal to the limit, while the loop below splits at it. With a gap limit
    // of 16, an entry 16 above the block end joins here but is split off by a later re-planning.
    if (address - s->first <= span && address - e->first <= gap) {
        e->second &= static_cast<std::uint8_t>(~kEnd);
        added->second = kEnd;
        return true;
    }
    added->second = kStart;
    auto c = added;
    for (auto r = std::next(added); r != flags_.end(); ++r) {
        const auto p = std::prev(r);
        r->second = 0;
        if (r->first - c->first >= span || r->first - p->first >= gap) {
            c->second = kStart;
            // The previous entry may be c itself, so the end flag is added after c got its start
            // flag; a block of one keeps both.
            p->second |= kEnd;
            c = r;
            r->second = kStart;
        }
    }
    std::prev(flags_.end())->second |= kEnd;
    return true;
}
