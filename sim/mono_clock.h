#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace torvane::sim {

// Monotonic time in nanoseconds.
inline int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

inline timespec ToTimespec(int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Sleeps until the absolute monotonic deadline; signals do not cut it short.
inline void SleepUntilNs(int64_t deadline) {
    const timespec ts = ToTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace torvane::sim
