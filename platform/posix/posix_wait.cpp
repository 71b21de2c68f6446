/*
 * Waits on a descriptor, a deadline or both by handing ppoll the descriptor together with a
 * timerfd that belongs to the calling thread. If the timer cannot be used, the same deadline
 * becomes an ordinary ppoll time-out.
 */
#include "platform/posix/posix_wait.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "platform/monotonic_clock.h"

namespace posix_wait {
namespace {

constexpr Nanos kNanosPerSecond = 1'000'000'000;

// Owns its descriptor, so copying is disabled: two copies would close it twice.
struct ThreadTimer {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    ThreadTimer() = default;
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    ~ThreadTimer() {
        if (fd >= 0) ::close(fd);
    }

    // Sets the timer to fire at `at`; false when the thread has no timer.
    bool Arm(Nanos at) const {
        if (fd < 0) return false;
        itimerspec deadline{};
        // 2,500,000,000 ns becomes 2 s and 500,000,000 ns. With TFD_TIMER_ABSTIME a deadline
        // already past fires at once.
        deadline.it_value.tv_sec = static_cast<time_t>(at / kNanosPerSecond);
        deadline.it_value.tv_nsec = static_cast<long>(at % kNanosPerSecond);
        return timerfd_settime(fd, TFD_TIMER_ABSTIME, &deadline, nullptr) == 0;
    }
};

ThreadTimer& Timer() {
    // Created on the thread's first wait and closed when the thread ends.
    thread_local ThreadTimer timer;
    return timer;
}

}  // namespace

bool Poll(pollfd* fd, std::optional<Nanos> wake) {
    if (fd) fd->revents = 0;
    if (!fd && !wake) return false;
    pollfd fds[2];
    nfds_t count = 0;
    if (fd) fds[count++] = *fd;
    const ThreadTimer& timer = Timer();
    const bool timed = wake && timer.Arm(*wake);
    // The expiry is never read from the timer; arming it again clears it.
    if (timed) fds[count++] = pollfd{timer.fd, POLLIN, 0};
    timespec ts{};
    if (wake && !timed) {
        const Nanos left = std::max<Nanos>(*wake - MonotonicNanos(), 0);
        ts.tv_sec = static_cast<time_t>(left / kNanosPerSecond);
        ts.tv_nsec = static_cast<long>(left % kNanosPerSecond);
    }
    // Without `fd`, slot 0 holds the timer, hence the check before copying revents.
    if (ppoll(fds, count, wake && !timed ? &ts : nullptr, nullptr) > 0 && fd)
        fd->revents = fds[0].revents;
    return true;
}

void SleepUntil(Nanos at) {
    while (MonotonicNanos() < at) Poll(nullptr, at);
}

}  // namespace posix_wait
