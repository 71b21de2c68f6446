/*
 * Sends the client side of RFC 2217 over a port's socket. Greet gives a new connection its codec
 * and must come before SendFormat, which uses that codec without checking for it. Data goes out
 * through SendRaw, which records a failed send in port.hungUp; from then on it sends nothing and
 * reports failure.
 */
#include "platform/posix/posix_rfc2217.h"

#include <poll.h>

#include "platform/monotonic_clock.h"
#include "platform/net/rfc2217_format.h"
#include "platform/posix/posix_net_link.h"

namespace posix_rfc2217 {
namespace {

bool SendRaw(PosixPort& port, const telnet::Bytes& bytes) {
    if (!port.hungUp && !net::Send(port.fd, bytes)) port.hungUp = true;
    return !port.hungUp;
}

}  // namespace

bool Greet(PosixPort& port) {
    port.telnet = std::make_unique<telnet::Codec>();
    return SendRaw(port, telnet::Codec::Greeting());
}

DWORD SendFormat(PosixPort& port, const DCB& dcb, bool wait) {
    const telnet::FormatCommands wanted = telnet::Format(dcb);
    // Cleared before sending, so that an answer left from an earlier exchange cannot pass for one
    // to this format.
    port.telnet->ClearAnswers();
    if (!SendRaw(port, telnet::Encode(wanted))) return ERROR_NETNAME_DELETED;
    if (!wait) return 0;
    return telnet::AwaitAnswers(*port.telnet, wanted, dcb, port.connectTimeoutMs,
                                "Set line " + net::Describe(*port.remote) + ": ", [&](int left) {
                                    pollfd p{port.fd, POLLIN, 0};
                                    // Any input wakes the poll, so one Pull need not bring the
                                    // awaited answers.
                                    if (::poll(&p, 1, left) > 0) port.Pull(MonotonicNanos());
                                    return !port.hungUp;
                                });
}

DWORD SendControl(PosixPort& port, DWORD function) {
    const std::uint8_t value = telnet::ControlValue(function);
    if (value == 0) return 0;
    if (port.Lost()) return 0;  // the next exchange reconnects; the line follows its DCB
    return SendRaw(port, telnet::Codec::Command(telnet::kSetControl, {value}))
               ? 0
               : ERROR_NETNAME_DELETED;
}

}  // namespace posix_rfc2217
