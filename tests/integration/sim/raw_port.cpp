/*
 * Gives tests direct byte access to one end of a pty, with arrival times. The constructor opens
 * the path in raw mode, and Close followed by Open reconnects to the same path. Both read methods
 * wait in poll against a deadline fixed at entry, and return what has come so far when time runs
 * out.
 */
#include "raw_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace torvane::simtest {
namespace {

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at zero because poll takes a negative timeout as an endless wait.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

RawPort::RawPort(std::string path) : path_(std::move(path)) { Open(); }

RawPort::~RawPort() { Close(); }

void RawPort::Open() {
    // Releases a descriptor still held, so a repeated Open does not leak it.
    Close();
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path_);
    }
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
}

void RawPort::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void RawPort::Write(const Bytes& bytes) {
    // The descriptor is non-blocking, so a full pty buffer shows up here as a short or failed
    // write.
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short write on " + path_);
    }
}

RawPort::Received RawPort::ReadCount(size_t count, std::chrono::milliseconds limit) {
    Received r;
    const auto deadline = Clock::now() + limit;
    while (r.bytes.size() < count) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, MsLeft(deadline)) <= 0) {
            break;
        }
        uint8_t buf[512];
        // Never asks for more than is still missing; surplus bytes stay queued for the next read.
        const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - r.bytes.size()));
        if (n <= 0) {
            continue;
        }
        // One time stands for the whole chunk, so a single chunk gives equal first and last.
        r.last = Clock::now();
        if (r.bytes.empty()) {
            r.first = r.last;
        }
        r.bytes.insert(r.bytes.end(), buf, buf + n);
    }
    return r;
}

Bytes RawPort::ReadUntilSilent(std::chrono::milliseconds silence, std::chrono::milliseconds limit) {
    Bytes bytes;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        // The silence period starts anew on each pass, but never reaches beyond the deadline.
        const int wait = std::min(static_cast<int>(silence.count()), MsLeft(deadline));
        if (wait <= 0 || poll(&pfd, 1, wait) <= 0) {
            return bytes;
        }
        uint8_t buf[512];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
        }
    }
}

}  // namespace torvane::simtest
