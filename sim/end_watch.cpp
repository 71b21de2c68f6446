/*
 * Tracks how many users have a path open by reading queued inotify events, and empties the unread
 * input when the count falls to zero. The count is as fresh as the last InUse call, and a
 * descriptor opened before the watch began is not in it.
 */
#include "sim/end_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace torvane::sim {

EndWatch::EndWatch(const std::string& path, int held)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), held_(held) {
    if (!inotify_.Valid() ||
        inotify_add_watch(inotify_.Get(), path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        throw std::runtime_error("inotify " + path + ": " + std::strerror(errno));
    }
}

bool EndWatch::InUse() {
    alignas(inotify_event) std::array<char, 4096> buf{};
    ssize_t n = 0;
    while ((n = ::read(inotify_.Get(), buf.data(), buf.size())) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf.data() + at);
            if ((event->mask & IN_OPEN) != 0) {
                ++users_;
            } else if ((event->mask & IN_CLOSE) != 0 && users_ > 0 && --users_ == 0) {
                DiscardInput();
            }
            // Events vary in size, as a name of len bytes may follow the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return users_ > 0;
}

void EndWatch::DiscardInput() const {
    std::array<char, 4096> buf{};
    // Ends when nothing is left to read, which needs held_ to be non-blocking.
    while (::read(held_, buf.data(), buf.size()) > 0) {
    }
}

}  // namespace torvane::sim
