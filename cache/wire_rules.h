// What a device's refusals taught the wire plan of one poll cache, each lesson until its
// re-probe.
//
// 1. A cut at c: no block holds addresses on both sides of c (one below c, one at or above it).
// 2. A size: a block that starts in [first, end) reads at most `quantity` items.
// 3. Every lesson is lifted after a number of scans (kProbeScans, doubled each time the same
//    lesson is learned again, up to kMaxBackoff doublings), so a transient costs a few requests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct WireLesson {
    enum class Kind { Cut, Size };
    Kind kind;
    std::uint32_t first;     // a cut's address, or the first of a size's region
    std::uint32_t end;       // past a size's region (a cut: first + 1)
    std::uint32_t quantity;  // a size's items per read (a cut: 0)
    std::uint32_t probeAt;   // the scan at which it is lifted
};

class WireRules {
public:
    static constexpr std::uint32_t kProbeScans = 20;
    static constexpr std::uint32_t kMaxBackoff = 6;

    // Whether a cut lies in (last, next].
    bool Crosses(std::uint32_t last, std::uint32_t next) const;
    // The items a block starting at `start` may read, at most `limit`.
    std::uint32_t SizeAt(std::uint32_t start, std::uint32_t limit) const;

    // Learned at scan `scan`; the lesson as stored.
    WireLesson Cut(std::uint32_t address, std::uint32_t scan);
    WireLesson Size(std::uint32_t first, std::uint32_t end, std::uint32_t quantity,
                    std::uint32_t scan);
    // Removes and returns the lessons due at `scan`.
    std::vector<WireLesson> LiftDue(std::uint32_t scan);

    std::vector<WireLesson> Lessons() const;

private:
    struct Region {
        std::uint32_t end;
        std::uint32_t quantity;
        std::uint32_t probeAt;
    };
    std::uint32_t ProbeAt(WireLesson::Kind kind, std::uint32_t first, std::uint32_t scan);
    // Makes `at` the first address of a region when a region holds it.
    void SplitAt(std::uint32_t at);

    std::map<std::uint32_t, std::uint32_t> cuts_;  // address -> probeAt
    std::map<std::uint32_t, Region> sizes_;        // first -> region; regions never overlap
    // Times each lesson was learned before, by kind and first address.
    std::map<std::pair<WireLesson::Kind, std::uint32_t>, std::uint32_t> learned_;
};

// "cut below 4x13, re-probed at scan 21" or "at most 32 items from 4x1..4x64, re-probed at scan
// 21", with the area's prefix; addresses 1-based as tags give them.
std::string LessonText(const WireLesson& lesson, const char* prefix);
