#include "platform/posix/posix_net_port.h"

#include <unistd.h>

#include <algorithm>

#include "platform/monotonic_clock.h"
#include "platform/posix/posix_net_link.h"
#include "platform/posix/posix_rfc2217.h"
#include "trace/trace_log.h"

namespace posix_net {
namespace {

constexpr std::int64_t kNanosPerMs = 1'000'000;
constexpr std::int64_t kFirstBackoff = 100 * kNanosPerMs;
constexpr std::int64_t kLongestBackoff = 1000 * kNanosPerMs;
// What one purge may drop; a peer that sends faster than that is not waited out.
constexpr int kPurgeRounds = 64;

}  // namespace

std::unique_ptr<PosixPort> OpenRemote(const net::Address& address, int portIndex, DWORD& error) {
    const DWORD timeoutMs = net::ConnectTimeoutMs(portIndex);
    const int fd = net::Connect(address, timeoutMs, error);
    if (fd < 0) return nullptr;
    auto port = std::make_unique<PosixPort>(fd);
    port->remote = address;
    port->connectTimeoutMs = timeoutMs;
    port->dcb = net::DefaultDcb();
    if (address.protocol == net::Protocol::Rfc2217 && !posix_rfc2217::Greet(*port)) {
        error = ERROR_NETNAME_DELETED;
        return nullptr;
    }
    return port;
}

DWORD Reconnect(PosixPort& port) {
    if (MonotonicNanos() < port.retryAt) return ERROR_NETNAME_DELETED;
    DWORD error = 0;
    const int fd = net::Connect(*port.remote, port.connectTimeoutMs, error);
    if (fd < 0) {
        port.backoff =
            port.backoff == 0 ? kFirstBackoff : std::min(2 * port.backoff, kLongestBackoff);
        port.retryAt = MonotonicNanos() + port.backoff;
        return error;
    }
    ::close(port.fd);
    port.fd = fd;
    port.hungUp = false;
    port.backoff = 0;
    port.retryAt = 0;
    port.queue.clear();
    // A new connection may start from the gateway's own line format.
    if (port.telnet &&
        (!posix_rfc2217::Greet(port) || posix_rfc2217::SendFormat(port, port.dcb, false) != 0))
        return ERROR_NETNAME_DELETED;
    trace::Line("Connect " + net::Describe(*port.remote) + ": connected again");
    return 0;
}

void DropReceived(PosixPort& port) {
    for (int round = 0; round < kPurgeRounds; ++round) {
        port.queue.clear();
        port.Pull(MonotonicNanos());
        if (port.queue.empty()) break;
    }
    port.queue.clear();
}

}  // namespace posix_net
