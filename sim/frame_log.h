#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torvane::sim {

// The frame log that both directions of the line write to, one line per frame:
//   <monotonic µs of the frame's first start bit> <A>B|B>A> <length> <bytes in hex>
class FrameLog {
public:
    explicit FrameLog(const std::string& path);  // throws std::runtime_error

    void Write(int64_t startNs, const char* direction, const std::vector<uint8_t>& bytes);

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, Close> file_;
};

// Cuts the bytes that one direction delivers into frames: a silence of at least 3.5 character
// times ends a frame, and so do 256 bytes (the longest RTU frame), so a chattering line still
// gets logged.
class FrameRecorder {
public:
    // log may be null: nothing is recorded.
    FrameRecorder(FrameLog* log, const char* direction, int64_t charNs);
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;
    ~FrameRecorder() { Flush(); }

    // A byte on the wire from startNs to endNs.
    void Add(uint8_t byte, int64_t startNs, int64_t endNs);
    // Writes the open frame if its silence has passed by `nowNs`; returns when the open frame's
    // silence ends, or -1 when no frame is open.
    int64_t Idle(int64_t nowNs);

private:
    void Flush();

    static constexpr size_t kMaxFrame = 256;
    FrameLog* log_;
    const char* direction_;
    int64_t silenceNs_;
    std::vector<uint8_t> bytes_;
    int64_t startNs_ = 0;
    int64_t lastEndNs_ = 0;
};

}  // namespace torvane::sim
