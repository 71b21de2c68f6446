/*
 * Carries fault requests from the control side to the pacers and turns command text into them.
 * RunControlCommand picks one of two boxes by direction and arms it; a pacer sleeping on that
 * box's eventfd wakes, and takes the fault when its next frame begins. A mutex guards the pending
 * fault, while chatter is an atomic flag that the pacer can check without locking.
 */
#include "sim/line_faults.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/cli.h"

namespace torvane::sim {
namespace {

std::string DescribeFault(const std::optional<Fault>& f) {
    if (!f) {
        return "none";
    }
    switch (f->kind) {
        case Fault::Kind::kNoiseBefore:
            return "noise-before " + std::to_string(f->count);
        case Fault::Kind::kNoiseAfter:
            return "noise-after " + std::to_string(f->count);
        case Fault::Kind::kDrop:
            return "drop";
        case Fault::Kind::kCut:
            return "cut " + std::to_string(f->count);
        case Fault::Kind::kFlip:
            return "flip " + std::to_string(f->byteIndex) + " " + std::to_string(f->bit);
    }
    return "none";
}

}  // namespace

FaultBox::FaultBox() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_.Valid()) {
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
}

void FaultBox::Arm(const Fault& fault) {
    {
        std::lock_guard lock(mutex_);
        pending_ = fault;
    }
    Wake();
}

std::optional<Fault> FaultBox::Take() {
    std::lock_guard lock(mutex_);
    // Taking empties the slot, so one armed fault hits a single frame.
    return std::exchange(pending_, std::nullopt);
}

void FaultBox::SetChatter(bool on) {
    chatter_ = on;
    Wake();
}

void FaultBox::Clear() {
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    // This call also does the wake for the reset above.
    SetChatter(false);
}

std::string FaultBox::Describe() const {
    std::lock_guard lock(mutex_);
    return "pending=" + DescribeFault(pending_) + (chatter_ ? " chatter=on" : " chatter=off");
}

void FaultBox::Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

// A read resets the eventfd's counter, so several wakes collapse into one; with none waiting, the
// non-blocking descriptor returns at once.
void FaultBox::DrainWake() const {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
}

// Commands (words separated by blanks; DIR is b>a, the default, or a>b):
//   noise-before N [DIR] | noise-after N [DIR] | drop [DIR] | cut N [DIR] |
//   flip [BYTE [BIT]] [DIR] | chatter [DIR] | clear | status
std::string RunControlCommand(std::string_view line, FaultBox& towardB, FaultBox& towardA) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    if (words.empty()) {
        return "error empty command";
    }
    FaultBox* box = &towardA;
    // Only a last word with '>' in it counts as a direction, and not when it is the sole word, so
    // "b>a" alone ends up as an unknown command.
    if (words.size() > 1 && words.back().find('>') != std::string::npos) {
        if (words.back() == "a>b" || words.back() == "A>B") {
            box = &towardB;
        } else if (words.back() != "b>a" && words.back() != "B>A") {
            return "error bad direction '" + words.back() + "' (a>b or b>a)";
        }
        words.pop_back();
    }
    const std::string& name = words[0];
    // The direction is gone by now: "flip 2 7 a>b" leaves args at 2 and inverts bit 7 of byte 2 on
    // the way to B.
    const size_t args = words.size() - 1;
    try {
        const auto number = [&](size_t i, long max) {
            // A UsageError thrown here is caught below and becomes the reply, so a bad number does
            // not end the thread that serves the commands.
            return static_cast<int>(ParseNumber(words[i], 0, max, name));
        };
        Fault f;
        if (name == "status" && args == 0) {
            return "ok a>b " + towardB.Describe() + "; b>a " + towardA.Describe();
        } else if (name == "clear" && args == 0) {
            towardA.Clear();
            towardB.Clear();
            return "ok";
        } else if (name == "chatter" && args == 0) {
            box->SetChatter(true);
            return "ok";
        } else if (name == "drop" && args == 0) {
            f.kind = Fault::Kind::kDrop;
        } else if ((name == "noise-before" || name == "noise-after") && args == 1) {
            f.kind = name == "noise-before" ? Fault::Kind::kNoiseBefore : Fault::Kind::kNoiseAfter;
            f.count = number(1, 4096);
        } else if (name == "cut" && args == 1) {
            f.kind = Fault::Kind::kCut;
            f.count = number(1, 4096);
        } else if (name == "flip" && args <= 2) {
            f.kind = Fault::Kind::kFlip;
            // A missing argument keeps the default from Fault, so a bare "flip" inverts bit 0 of
            // byte 3, the fourth byte of the frame.
            f.byteIndex = args >= 1 ? number(1, 4096) : f.byteIndex;
            f.bit = args >= 2 ? number(2, 7) : f.bit;
        } else {
            return "error unknown command '" + std::string(line) + "'";
        }
        // status, clear and chatter have returned already; what gets here is a fault for one
        // frame.
        box->Arm(f);
        return "ok";
    } catch (const UsageError& e) {
        return std::string("error ") + e.what();
    }
}

}  // namespace torvane::sim
