/*
 * Groups timed bytes into frames and writes each as one text line to a file that several recorders
 * can share. Add closes a frame when the next byte shows that it ended; Idle closes one that
 * nothing follows, so the owner has to call it when the line goes quiet. Destroying a recorder
 * flushes it too, so the log must outlive its recorders.
 */
#include "sim/frame_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace torvane::sim {

FrameLog::FrameLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (!file_) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

void FrameLog::Write(int64_t startNs, const char* direction, const std::vector<uint8_t>& bytes) {
    std::string line =
        std::to_string(startNs / 1000) + " " + direction + " " + std::to_string(bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    for (const uint8_t b : bytes) {
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    line += '\n';
    // The text is built before locking, so the directions wait for each other only during the file
    // write.
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), file_.get());
    std::fflush(file_.get());
}

// At 9600 baud 8N1 charNs is 1,041,666, which gives a silence of 3,645,831 ns.
FrameRecorder::FrameRecorder(FrameLog* log, const char* direction, int64_t charNs)
    : log_(log), direction_(direction), silenceNs_(charNs * 7 / 2) {
    bytes_.reserve(kMaxFrame);
}

void FrameRecorder::Add(uint8_t byte, int64_t startNs, int64_t endNs) {
    if (log_ == nullptr) {
        // Without a log bytes_ stays empty, so Flush never reaches the null pointer.
        return;
    }
    if (!bytes_.empty() && (startNs - lastEndNs_ >= silenceNs_ || bytes_.size() == kMaxFrame)) {
        Flush();
    }
    if (bytes_.empty()) {
        startNs_ = startNs;
    }
    bytes_.push_back(byte);
    lastEndNs_ = endNs;
}

int64_t FrameRecorder::Idle(int64_t nowNs) {
    if (bytes_.empty()) {
        return -1;
    }
    const int64_t due = lastEndNs_ + silenceNs_;
    if (nowNs < due) {
        return due;
    }
    Flush();
    return -1;
}

void FrameRecorder::Flush() {
    if (!bytes_.empty()) {
        log_->Write(startNs_, direction_, bytes_);
        bytes_.clear();
    }
}

}  // namespace torvane::sim
