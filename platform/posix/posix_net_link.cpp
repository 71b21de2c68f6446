#include "platform/posix/posix_net_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net/net_lookup.h"
#include "trace/trace_log.h"

namespace net {

namespace {

constexpr int kSendWaitMs = 1000;

void Tune(int fd, DWORD timeoutMs) {
    const int on = 1;
    const int idleSeconds = 10;
    const int intervalSeconds = 5;
    const int probes = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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
int ConnectOne(const addrinfo& ai, LookupClock::time_point deadline, DWORD timeoutMs,
               DWORD& error) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        error = ERROR_GEN_FAILURE;
        return -1;
    }
    Tune(fd, timeoutMs);
    int code = 0;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) code = errno;
    while (code == EINPROGRESS || code == EINTR) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LookupClock::now())
                .count();
        if (left <= 0) {
            code = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline is checked above
        socklen_t size = sizeof code;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = EIO;
    }
    if (code == 0) return fd;
    ::close(fd);
    error = code == ECONNREFUSED                          ? ERROR_CONNECTION_REFUSED
            : code == ETIMEDOUT                           ? ERROR_TIMEOUT
            : code == ENETUNREACH || code == EHOSTUNREACH ? ERROR_HOST_UNREACHABLE
                                                          : ERROR_GEN_FAILURE;
    return -1;
}

}  // namespace

int Connect(const Address& address, DWORD timeoutMs, DWORD& error) {
    int fd = -1;
    ConnectFirst(address, timeoutMs, error,
                 [&](const addrinfo& ai, LookupClock::time_point deadline, DWORD& failure) {
                     fd = ConnectOne(ai, deadline, timeoutMs, failure);
                     return fd >= 0;
                 });
    return fd;
}

bool Send(int fd, const telnet::Bytes& bytes) {
    std::size_t sent = 0;
    const auto deadline = LookupClock::now() + std::chrono::milliseconds(kSendWaitMs);
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && LookupClock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace net
