// Waits of the calling thread that end at an exact deadline.
//
// A poll time-out ends up to the thread's timer slack (50 µs by default) late; these waits arm a
// timerfd of the calling thread's own instead, which fires at the deadline itself. Each thread
// has its own timer, so threads never share one.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>

namespace posix_wait {

using Nanos = std::int64_t;  // on the monotonic clock

// Polls one descriptor (none when `fd` is null) until it is ready or `wake` has come. False
// when nothing could ever end the wait (no descriptor and no deadline); `fd->revents` holds
// what the descriptor showed.
bool Poll(pollfd* fd, std::optional<Nanos> wake);

// Sleeps until `at`.
void SleepUntil(Nanos at);

}  // namespace posix_wait
