// PosixCommApi: the COM-PORT-OPTION side of RFC 2217 ports.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/monotonic_clock.h"
#include "platform/posix/posix_comm_api.h"
#include "platform/net/rfc2217_format.h"
#include "trace/trace_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSendWaitMs = 1000;

}  // namespace

bool PosixCommApi::SendRaw(Port& port, const telnet::Bytes& bytes) {
    std::size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
    while (sent < bytes.size() && !port.hungUp) {
        const ssize_t n = ::send(port.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < deadline) {
            pollfd p{port.fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            port.hungUp = true;
        }
    }
    return sent == bytes.size();
}

bool PosixCommApi::Greet(Port& port) {
    port.telnet = std::make_unique<telnet::Codec>();
    return SendRaw(port, telnet::Codec::Greeting());
}

DWORD PosixCommApi::SendFormat(Port& port, const DCB& dcb, bool wait) {
    const telnet::FormatCommands wanted = telnet::Format(dcb);
    port.telnet->ClearAnswers();
    if (!SendRaw(port, telnet::Encode(wanted))) return ERROR_NETNAME_DELETED;
    if (!wait) return 0;
    return telnet::AwaitAnswers(*port.telnet, wanted, dcb, port.connectTimeoutMs,
                                "Set line " + net::Describe(*port.remote) + ": ", [&](int left) {
                                    pollfd p{port.fd, POLLIN, 0};
                                    if (::poll(&p, 1, left) > 0) Pull(port, MonotonicNanos());
                                    return !port.hungUp;
                                });
}

DWORD PosixCommApi::SendControl(Port& port, DWORD function) {
    const std::uint8_t value = telnet::ControlValue(function);
    if (value == 0) return 0;
    if (port.Lost()) return 0;  // the next exchange reconnects; the line follows its DCB
    return SendRaw(port, telnet::Codec::Command(telnet::kSetControl, {value})) ? 0
                                                                               : ERROR_NETNAME_DELETED;
}
