/*
 * Carries bytes one way between two descriptors at the speed of a serial line. ReadSource takes
 * what has come in, Accept groups it into frames, applies the frame's fault and queues it, and
 * Emit sends one queued byte at a time. Run loops over these on one thread, and WaitIdle sleeps
 * while the queue is empty. Two times are kept apart: sourceEndNs_ is when the sender would have
 * finished, wireFreeNs_ when the line is free again.
 */
#include "sim/line_pacer.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "sim/mono_clock.h"

namespace torvane::sim {

// The source clock starts eight character times before zero, so the first byte follows a gap long
// enough to open a frame.
Pacer::Pacer(int sourceFd, int destFd, EndWatch& destWatch, int64_t charNs, FaultBox& faults,
             FrameRecorder& recorder, uint32_t seed, UartDecoder* decoder)
    : source_(sourceFd),
      dest_(destFd),
      destWatch_(destWatch),
      charNs_(charNs),
      faults_(faults),
      recorder_(recorder),
      random_(seed),
      decoder_(decoder),
      sourceEndNs_(-charNs * 8) {}

void Pacer::Stop() {
    stop_ = true;
    faults_.Wake();
}

void Pacer::Run() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake at the deadline, not up to 50 µs late
    lastCheckNs_ = NowNs();
    while (!stop_) {
        if (queue_.empty() && faults_.Chatter()) {
            Generate(1, lastCheckNs_, false);
        }
        if (queue_.empty()) {
            WaitIdle();
            continue;
        }
        const Item item = queue_.front();
        queue_.pop_front();
        Emit(item);
        // Bytes read next get the previous check time, the earliest they can have come; Emit then
        // starts them as soon as the wire is free, so late wake-ups do not add up.
        const int64_t now = NowNs();
        // What came in while this byte was on the wire queues behind it.
        ReadSource(lastCheckNs_);
        lastCheckNs_ = now;
        // The frame's last queued byte has just gone out. The noise goes to the front, ahead of a
        // later frame that may already wait.
        if (active_ && active_->kind == Fault::Kind::kNoiseAfter && item.frame == activeFrame_ &&
            (queue_.empty() || queue_.front().frame != activeFrame_)) {
            Generate(active_->count, lastCheckNs_, true);
            active_.reset();
        }
    }
}

void Pacer::Emit(const Item& item) {
    // A byte that came in while the wire was busy starts where the last one ended; at 9600 baud
    // 8N1 each takes 1,041,666 ns.
    const int64_t start = std::max(item.arrivalNs, wireFreeNs_);
    const int64_t end = start + charNs_;
    SleepUntilNs(end);
    if (decoder_ != nullptr) {
        const std::vector<uint8_t> read = decoder_->Sent(item.byte, start);
        Deliver(read.data(), read.size());
    } else {
        Deliver(&item.byte, 1);
    }
    wireFreeNs_ = end;
    // The log gets the byte as sent, not what the decoder made of it.
    recorder_.Add(item.byte, start, end);
}

void Pacer::Deliver(const uint8_t* bytes, size_t count) {
    // Bytes that the far end cannot take (closed, or not read) are lost, as on a real line.
    if (count > 0 && destWatch_.InUse()) {
        [[maybe_unused]] const ssize_t n = ::write(dest_, bytes, count);
    }
}

void Pacer::WaitIdle() {
    int64_t logDue = recorder_.Idle(NowNs());
    if (const int64_t pending = decoder_ ? decoder_->PendingUntilNs() : -1;
        pending >= 0 && (logDue < 0 || pending < logDue)) {
        logDue = pending;
    }
    int timeoutMs = -1;
    if (logDue >= 0) {
        // Rounded up, so 1.2 ms left gives 2: rounding down would make poll return early and spin
        // through the last fraction.
        timeoutMs =
            static_cast<int>(std::max<int64_t>(0, (logDue - NowNs() + 999'999) / 1'000'000));
    }
    std::array<pollfd, 3> fds{
        {{source_, POLLIN, 0}, {faults_.WakeFd(), POLLIN, 0}, {destWatch_.Fd(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    const int64_t now = NowNs();
    // Both descriptors stay readable until their events are taken, and poll would return at once.
    faults_.DrainWake();
    destWatch_.InUse();
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0 &&
        (fds[0].revents & POLLIN) == 0) {
        SleepUntilNs(now + 10'000'000);  // no one on the source side: do not spin
    }
    if (decoder_ != nullptr) {  // the line was idle until now
        const std::vector<uint8_t> read = decoder_->IdleUntil(now);
        Deliver(read.data(), read.size());
    }
    ReadSource(now);
    lastCheckNs_ = now;
}

void Pacer::ReadSource(int64_t stampNs) {
    std::array<uint8_t, 512> buf{};
    for (;;) {
        const ssize_t n = ::read(source_, buf.data(), buf.size());
        if (n <= 0) {
            return;  // nothing waiting (EAGAIN), or the slave side is away (EIO)
        }
        for (ssize_t i = 0; i < n; ++i) {
            Accept(buf[static_cast<size_t>(i)], stampNs);
        }
    }
}

void Pacer::Accept(uint8_t byte, int64_t arrivalNs) {
    const int64_t start = std::max(arrivalNs, sourceEndNs_);
    // Bytes read in one go share a stamp but are laid end to end here, so a long block stays one
    // frame. At 1,041,666 ns a character, a gap of 3,645,831 ns opens a new one.
    if (start - sourceEndNs_ >= charNs_ * 7 / 2) {
        ++sourceFrame_;
        sourceIndex_ = 0;
        active_ = faults_.Take();
        activeFrame_ = sourceFrame_;
    }
    // Advanced for dropped bytes too, so a fault does not move the frame boundaries.
    sourceEndNs_ = start + charNs_;
    const int index = sourceIndex_++;
    if (active_ && activeFrame_ == sourceFrame_) {
        switch (active_->kind) {
            case Fault::Kind::kDrop:
                return;
            case Fault::Kind::kCut:
                // A cut of 2 keeps the bytes with index 0 and 1.
                if (index >= active_->count) {
                    return;
                }
                break;
            case Fault::Kind::kFlip:
                if (index == active_->byteIndex) {
                    byte = static_cast<uint8_t>(byte ^ (1U << active_->bit));
                }
                break;
            case Fault::Kind::kNoiseBefore:
                if (index == 0) {
                    Generate(active_->count, arrivalNs, false);
                }
                break;
            case Fault::Kind::kNoiseAfter:
                break;
        }
    }
    queue_.push_back({byte, arrivalNs, sourceFrame_});
}

void Pacer::Generate(int count, int64_t arrivalNs, bool front) {
    std::uniform_int_distribution<int> byteDist(0, 255);
    for (int i = 0; i < count; ++i) {
        const Item item{static_cast<uint8_t>(byteDist(random_)), arrivalNs, 0};
        if (front) {
            queue_.push_front(item);
        } else {
            queue_.push_back(item);
        }
    }
}

}  // namespace torvane::sim
