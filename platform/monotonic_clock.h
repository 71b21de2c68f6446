// The monotonic clock of the POSIX comm layer, in nanoseconds.
#pragma once

#include <cstdint>
#include <ctime>

inline std::int64_t MonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
