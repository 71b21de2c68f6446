#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sim/unique_fd.h"

namespace torvane::sim {

// A fault for the next frame of one direction of the line.
struct Fault {
    enum class Kind { kNoiseBefore, kNoiseAfter, kDrop, kCut, kFlip };
    Kind kind = Kind::kDrop;
    int count = 0;      // noise bytes, or bytes kept by a cut
    int byteIndex = 3;  // flip: which byte of the frame
    int bit = 0;        // flip: which bit of it
};

// What the control channel has asked of one direction: a fault waiting for the next frame, and
// whether the line chatters. Every change wakes the pacer through WakeFd().
class FaultBox {
public:
    FaultBox();

    void Arm(const Fault& fault);  // replaces a fault still waiting
    std::optional<Fault> Take();
    void SetChatter(bool on);
    bool Chatter() const { return chatter_.load(); }
    void Clear();
    std::string Describe() const;

    int WakeFd() const { return wake_.Get(); }
    void Wake() const;
    void DrainWake() const;

private:
    mutable std::mutex mutex_;
    std::optional<Fault> pending_;
    std::atomic<bool> chatter_{false};
    UniqueFd wake_;
};

// Runs one control command on the faults of the two directions; returns the reply line
// ("ok ..." or "error ..."), without its newline.
std::string RunControlCommand(std::string_view line, FaultBox& towardB, FaultBox& towardA);

}  // namespace torvane::sim
