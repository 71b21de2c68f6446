#include "cache/block_planner.h"

#include <iterator>

namespace {

using Iter = CacheEntries::iterator;

template <typename It>
It BlockStartAtOrBelow(It it) {
    while (!(it->second.flags & BLOCK_START)) --it;
    return it;
}

template <typename It>
It BlockEndAtOrAbove(It it) {
    while (!(it->second.flags & BLOCK_END)) ++it;
    return it;
}

}  // namespace

bool BlockPlanner::Joins(std::uint32_t span, std::uint32_t gap) const {
    return span <= limits_.spanLimit && gap <= limits_.gapLimit;
}

bool BlockPlanner::Splits(std::uint32_t span, std::uint32_t gap) const {
    return span >= limits_.spanLimit || gap >= limits_.gapLimit;
}

void BlockPlanner::Mark(std::uint32_t start, bool unsettled) {
    if (unsettled) {
        unsettled_.insert(start);
    } else {
        unsettled_.erase(start);
    }
}

void BlockPlanner::Place(CacheEntries& entries, Iter added) {
    const std::uint32_t address = added->first;
    if (entries.size() == 1) {
        added->second.flags = BLOCK_START | BLOCK_END;
        return;
    }
    if (added == entries.begin()) {
        PlaceFirst(added);
        return;
    }
    // The block of the entry below goes on past the new address unless it ends there.
    const Iter end = std::prev(added);
    if (!(end->second.flags & BLOCK_END)) return;  // inside: a settled block stays settled

    const Iter start = BlockStartAtOrBelow(end);
    const std::uint32_t span = address - start->first;
    const std::uint32_t gap = address - end->first;
    if (!Joins(span, gap)) {
        Replan(entries, added);
        return;
    }
    end->second.flags &= static_cast<std::uint8_t>(~BLOCK_END);
    added->second.flags = BLOCK_END;
    const Iter next = std::next(added);
    const bool splitFromNext =
        next == entries.end() || Splits(next->first - start->first, next->first - address);
    Mark(start->first, unsettled_.contains(start->first) || Splits(span, gap) || !splitFromNext);
}

void BlockPlanner::PlaceFirst(Iter added) {
    const std::uint32_t address = added->first;
    const Iter next = std::next(added);
    const Iter end = BlockEndAtOrAbove(next);
    const std::uint32_t span = end->first - address;
    const std::uint32_t gap = next->first - address;
    if (Joins(span, gap)) {
        // The block's new start only widens its distance to the block after it.
        next->second.flags &= static_cast<std::uint8_t>(~BLOCK_START);
        added->second.flags = BLOCK_START;
        const bool wasUnsettled = unsettled_.erase(next->first) != 0;
        Mark(address, wasUnsettled || Splits(span, gap));
    } else {
        added->second.flags = BLOCK_START | BLOCK_END;
        Mark(address, !Splits(gap, gap));
    }
}

// Plans every entry above the new block start `added` with the re-planning limits. A pass that
// starts a block at the start of a settled block reproduces that block and starts the next one
// where it starts now, so up to the next unsettled block the flags would come out as they are:
// the pass jumps there, and ends once none is left above. Every block from `added` up is settled
// afterwards. The block below `added` fails the joining limits towards it, so it fails the
// re-planning limits too and keeps whatever mark it had.
void BlockPlanner::Replan(CacheEntries& entries, Iter added) {
    added->second.flags = BLOCK_START;
    Iter current = added;
    Iter prev = added;
    for (Iter it = std::next(added); it != entries.end(); prev = it, ++it) {
        const std::uint8_t oldFlags = it->second.flags;
        it->second.flags = 0;
        if (!Splits(it->first - current->first, it->first - prev->first)) continue;
        prev->second.flags |= BLOCK_END;
        if ((oldFlags & BLOCK_START) && !unsettled_.contains(it->first)) {
            it->second.flags = oldFlags;
            const auto mark = unsettled_.upper_bound(it->first);
            if (mark == unsettled_.end()) {
                unsettled_.erase(unsettled_.upper_bound(added->first), unsettled_.end());
                return;
            }
            it = entries.find(*mark);
        }
        current = it;
        it->second.flags = BLOCK_START;
    }
    prev->second.flags |= BLOCK_END;
    unsettled_.erase(unsettled_.upper_bound(added->first), unsettled_.end());
}

bool FindBlockOf(const CacheEntries& entries, std::uint32_t address, std::int32_t& start,
                 std::int32_t& length) {
    const auto found = entries.find(address);
    if (found == entries.end()) return false;
    const std::uint32_t first = BlockStartAtOrBelow(found)->first;
    const std::uint32_t last = BlockEndAtOrAbove(found)->first;
    start = static_cast<std::int32_t>(first);
    length = static_cast<std::int32_t>(last - first + 1);
    return true;
}
