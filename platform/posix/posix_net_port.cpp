// PosixCommApi: ports that are TCP connections to a serial device server.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "platform/monotonic_clock.h"
#include "platform/posix/posix_comm_api.h"
#include "platform/posix/posix_net_link.h"
#include "trace/trace_log.h"

namespace {

constexpr std::int64_t kNanosPerMs = 1'000'000;
constexpr std::int64_t kFirstBackoff = 100 * kNanosPerMs;
constexpr std::int64_t kLongestBackoff = 1000 * kNanosPerMs;
// What one purge may drop; a peer that sends faster than that is not waited out.
constexpr int kPurgeRounds = 64;

}  // namespace

HANDLE PosixCommApi::OpenRemote(const net::Address& address, int portIndex) {
    auto port = std::make_unique<Port>();
    port->remote = address;
    port->connectTimeoutMs = net::ConnectTimeoutMs(portIndex);
    port->dcb = net::DefaultDcb();
    DWORD error = 0;
    port->fd = net::Connect(address, port->connectTimeoutMs, error);
    if (port->fd < 0) {
        Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    if (address.protocol == net::Protocol::Rfc2217 && !Greet(*port)) {
        ::close(port->fd);
        Fail(ERROR_NETNAME_DELETED);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = port.get();
    ports.emplace(handle, std::move(port));
    return handle;
}

bool PosixCommApi::Reconnect(Port& port) {
    const Nanos now = MonotonicNanos();
    if (now < port.retryAt) return Fail(ERROR_NETNAME_DELETED);
    DWORD error = 0;
    const int fd = net::Connect(*port.remote, port.connectTimeoutMs, error);
    if (fd < 0) {
        port.backoff = port.backoff == 0 ? kFirstBackoff : std::min(2 * port.backoff, kLongestBackoff);
        port.retryAt = MonotonicNanos() + port.backoff;
        return Fail(error);
    }
    ::close(port.fd);
    port.fd = fd;
    port.hungUp = false;
    port.backoff = 0;
    port.retryAt = 0;
    port.queue.clear();
    // A new connection may start from the gateway's own line format.
    if (port.telnet && (!Greet(port) || SendFormat(port, port.dcb, false) != 0))
        return Fail(ERROR_NETNAME_DELETED);
    trace::Line("Connect " + net::Describe(*port.remote) + ": connected again");
    return true;
}

void PosixCommApi::ClosePortFd(Port& port) {
    if (!port.remote) ioctl(port.fd, TIOCNXCL);
    ::close(port.fd);
}

void PosixCommApi::DropReceived(Port& port) {
    for (int round = 0; round < kPurgeRounds; ++round) {
        port.queue.clear();
        Pull(port, MonotonicNanos());
        if (port.queue.empty()) break;
    }
    port.queue.clear();
}
