#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace torvane::simtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// One end of a pty, opened raw, as a test's own master or slave on the line.
class RawPort {
public:
    explicit RawPort(std::string path);
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    ~RawPort();

    void Open();
    void Close();
    void Write(const Bytes& bytes);

    struct Received {
        Bytes bytes;
        Clock::time_point first;  // when the first byte came
        Clock::time_point last;   // when the last byte came
    };
    // Reads until `count` bytes have come or `limit` has passed.
    Received ReadCount(size_t count, std::chrono::milliseconds limit);
    // Reads until nothing has come for `silence`, or `limit` has passed.
    Bytes ReadUntilSilent(std::chrono::milliseconds silence, std::chrono::milliseconds limit);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace torvane::simtest
