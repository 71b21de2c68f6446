// PosixCommApi: the COM-PORT-OPTION side of RFC 2217 ports.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/monotonic_clock.h"
#include "platform/posix_comm_api.h"
#include "platform/trace_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Limit for one whole SendRaw call, not for each send.
constexpr int kSendWaitMs = 1000;

// SET-CONTROL values of the modem lines.
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

// The baud rate travels as four bytes, highest first: 9600 is 0x2580 and becomes 00 00 25 80.
telnet::Bytes BigEndian(DWORD value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// NOPARITY..SPACEPARITY -> 1..5; ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS -> 1, 3, 2.
std::uint8_t ParityValue(BYTE parity) { return static_cast<std::uint8_t>(parity + 1); }
// Adding 1, as for parity, would swap the last two: ONE5STOPBITS is 1 and TWOSTOPBITS is 2 in a
// DCB, but they go out as 3 and 2.
std::uint8_t StopValue(BYTE stopBits) {
    return stopBits == ONE5STOPBITS ? 3 : stopBits == TWOSTOPBITS ? 2 : 1;
}

}  // namespace

// Sends all the bytes or marks the port hung up. A command cut off halfway would leave the server
// out of step with the stream, so a partial send also counts as a lost connection.
bool PosixCommApi::SendRaw(Port& port, const telnet::Bytes& bytes) {
    std::size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
    while (sent < bytes.size() && !port.hungUp) {
        // MSG_NOSIGNAL makes a broken connection an error return; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::send(port.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < deadline) {
            // A full send buffer is waited on in steps of 10 ms, so the deadline is looked at
            // again regularly.
            pollfd p{port.fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            port.hungUp = true;
        }
    }
    return sent == bytes.size();
}

bool PosixCommApi::Greet(Port& port) {
    // A fresh codec for each connection, so no negotiation state or answers carry over from the
    // previous one.
    port.telnet = std::make_unique<telnet::Codec>();
    return SendRaw(port, telnet::Codec::Greeting());
}

DWORD PosixCommApi::SendFormat(Port& port, const DCB& dcb, bool wait) {
    // For 9600 baud, 8 data bits, no parity and 1 stop bit the values are 00 00 25 80, 8, 1 and 1.
    // The same list later serves to check the answers.
    const std::pair<telnet::ComPortCommand, telnet::Bytes> wanted[] = {
        {telnet::kSetBaudRate, BigEndian(dcb.BaudRate)},
        {telnet::kSetDataSize, {dcb.ByteSize}},
        {telnet::kSetParity, {ParityValue(dcb.Parity)}},
        {telnet::kSetStopSize, {StopValue(dcb.StopBits)}},
    };
    // Has to come before the send, or answers to an earlier format could satisfy the wait below.
    port.telnet->ClearAnswers();
    telnet::Bytes out;
    for (const auto& [command, value] : wanted) {
        const telnet::Bytes bytes = telnet::Codec::Command(command, value);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (!SendRaw(port, out)) return ERROR_NETNAME_DELETED;
    if (!wait) return 0;

    const std::string where = "Set line " + net::Describe(*port.remote) + ": ";
    const auto answered = [&] {
        for (const auto& [command, value] : wanted)
            if (!port.telnet->Answer(command)) return false;
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(port.connectTimeoutMs);
    // Answers may arrive in several pieces or among other data, so the loop polls until each
    // command has one, the port hangs up or the time is over.
    while (!answered() && !port.hungUp) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            trace::Line(where + "no answer from the server");
            return ERROR_TIMEOUT;
        }
        pollfd p{port.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0) Pull(port, MonotonicNanos());
    }
    // After a hang-up some answers may be missing, so this return must stay ahead of the loop that
    // dereferences them.
    if (port.hungUp) return ERROR_NETNAME_DELETED;
    for (const auto& [command, value] : wanted) {
        // An answer with another value is a refusal: asking for 250000 baud and being told 115200
        // ends in ERROR_INVALID_PARAMETER.
        if (*port.telnet->Answer(command) == value) continue;
        trace::Line(where + "the server refused the line format (" + std::to_string(dcb.BaudRate) +
                    " baud, " + std::to_string(dcb.ByteSize) + " data bits, parity " +
                    std::to_string(dcb.Parity) + ", stop " + std::to_string(dcb.StopBits) + ")");
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

// Success means that the command was sent or that there was nothing to send; the server's answer
// is not awaited.
DWORD PosixCommApi::SendControl(Port& port, DWORD function) {
    std::uint8_t value = 0;
    switch (function) {
        case SETRTS:
            value = kRtsOn;
            break;
        case CLRRTS:
            value = kRtsOff;
            break;
        case SETDTR:
            value = kDtrOn;
            break;
        case CLRDTR:
            value = kDtrOff;
            break;
        default:
            return 0;  // XON/XOFF, break and reset stay with the gateway
    }
    if (port.Lost()) return 0;  // the next exchange reconnects; the line follows its DCB
    return SendRaw(port, telnet::Codec::Command(telnet::kSetControl, {value})) ? 0
                                                                               : ERROR_NETNAME_DELETED;
}
