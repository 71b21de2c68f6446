/*
 * Opens TCP connections within one overall time limit and names the reason when that fails.
 * Connect first has a detached thread look the host up, since getaddrinfo has no time-out of its
 * own, then tries the addresses found in order until one accepts. Lookup and attempts share a
 * single deadline. The caller gets a non-blocking socket that it must close, or -1 with a Win32
 * error code that FailureText turns into words.
 */
#include "platform/posix_net_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/trace_log.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the caller and the lookup thread; whoever is last frees the result.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int code = 0;
    addrinfo* result = nullptr;

    ~Lookup() {
        if (result) freeaddrinfo(result);
    }
};

// Waits for the lookup until `deadline`; false when it did not finish in time.
bool Resolve(const Address& address, Clock::time_point deadline, std::shared_ptr<Lookup>& out) {
    auto lookup = std::make_shared<Lookup>();
    try {
        // Host and service are captured by value, because the thread may outlive the caller and
        // its Address.
        std::thread([lookup, host = address.host, service = address.service] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
            addrinfo* result = nullptr;
            const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
            // Locked only after getaddrinfo has returned: a waiter has to retake the mutex to give
            // up at its deadline, so holding it during the lookup would defeat the time limit.
            const std::lock_guard lock(lookup->mutex);
            lookup->code = code;
            lookup->result = result;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began as well as spurious
    // wake-ups. On a time-out the thread still holds its share of the Lookup and frees the result
    // later.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) return false;
    out = lookup;
    return true;
}

void Tune(int fd, DWORD timeoutMs) {
    const int on = 1;
    const int idleSeconds = 10;
    const int intervalSeconds = 5;
    const int probes = 3;
    // Small requests go out at once instead of waiting to be merged with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Keepalive probes begin after 10 idle seconds and repeat every 5, so a vanished peer is
    // noticed even while nothing is being sent.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // A request that the gateway does not acknowledge within the connect time-out (it lost
    // power, a cable is out) breaks the connection: a lost port, not a silent station.
    const unsigned userTimeoutMs = timeoutMs;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// One address; the socket, or -1 with `error` set.
int ConnectOne(const addrinfo& ai, Clock::time_point deadline, DWORD timeoutMs, DWORD& error) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai.ai_protocol);
    if (fd < 0) {
        error = ERROR_GEN_FAILURE;
        return -1;
    }
    Tune(fd, timeoutMs);
    int code = 0;
    // The socket is non-blocking, so connect normally returns EINPROGRESS. An interrupted connect
    // also carries on in the background, so EINTR is waited out in the same way.
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) code = errno;
    while (code == EINPROGRESS || code == EINTR) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Whole milliseconds only: less than 1 ms left counts as expired.
        if (left <= 0) {
            code = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline is checked above
        // Being writable only means that the attempt has ended. SO_ERROR tells how: 0 leaves the
        // loop with a connection, ECONNREFUSED and the like leave it with the reason.
        socklen_t size = sizeof code;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = EIO;
    }
    if (code == 0) return fd;
    ::close(fd);
    error = code == ECONNREFUSED ? ERROR_CONNECTION_REFUSED
            : code == ETIMEDOUT  ? ERROR_TIMEOUT
            : code == ENETUNREACH || code == EHOSTUNREACH ? ERROR_HOST_UNREACHABLE
                                                          : ERROR_GEN_FAILURE;
    return -1;
}

}  // namespace

const char* FailureText(DWORD error) {
    switch (error) {
        case ERROR_HOST_UNREACHABLE:
            return "host not found or unreachable";
        case ERROR_CONNECTION_REFUSED:
            return "connection refused";
        case ERROR_TIMEOUT:
            return "no connection within the connect time-out";
        default:
            return "connect failed";
    }
}

int Connect(const Address& address, DWORD timeoutMs, DWORD& error) {
    // With 3000 ms and a lookup that takes 1000, all the addresses together have 2000 ms left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::shared_ptr<Lookup> lookup;
    int fd = -1;
    if (!Resolve(address, deadline, lookup)) {
        error = ERROR_TIMEOUT;
    } else if (lookup->code != 0 || lookup->result == nullptr) {
        error = ERROR_HOST_UNREACHABLE;
    } else {
        // Stops at the first address that connects. If none does, `error` is that of the last one
        // tried. `lookup` keeps the address list alive during the loop.
        for (const addrinfo* ai = lookup->result; ai && fd < 0; ai = ai->ai_next)
            fd = ConnectOne(*ai, deadline, timeoutMs, error);
    }
    if (fd < 0) trace::Line("Connect " + Describe(address) + ": " + FailureText(error));
    return fd;
}

}  // namespace net
