#include "platform/net/rfc2217_format.h"

#include <chrono>

#include "trace/trace_log.h"

namespace telnet {

namespace {

// SET-CONTROL values of the modem lines.
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

Bytes BigEndian(DWORD value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// NOPARITY..SPACEPARITY -> 1..5; ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS -> 1, 3, 2.
std::uint8_t ParityValue(BYTE parity) { return static_cast<std::uint8_t>(parity + 1); }
std::uint8_t StopValue(BYTE stopBits) {
    return stopBits == ONE5STOPBITS ? 3 : stopBits == TWOSTOPBITS ? 2 : 1;
}

}  // namespace

FormatCommands Format(const DCB& dcb) {
    return {{{kSetBaudRate, BigEndian(dcb.BaudRate)},
             {kSetDataSize, {dcb.ByteSize}},
             {kSetParity, {ParityValue(dcb.Parity)}},
             {kSetStopSize, {StopValue(dcb.StopBits)}}}};
}

Bytes Encode(const FormatCommands& commands) {
    Bytes out;
    for (const auto& [command, value] : commands) {
        const Bytes bytes = Codec::Command(command, value);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

DWORD AwaitAnswers(Codec& codec, const FormatCommands& commands, const DCB& dcb, DWORD timeoutMs,
                   const std::string& where, const std::function<bool(int msLeft)>& pull) {
    using Clock = std::chrono::steady_clock;
    const auto answered = [&] {
        for (const auto& [command, value] : commands)
            if (!codec.Answer(command)) return false;
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!pull(0)) return ERROR_NETNAME_DELETED;
    while (!answered()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (codec.Silent()) {
            trace::Line(where + "the server answered no line setting before: not waited for");
            return ERROR_TIMEOUT;
        }
        if (left <= 0) {
            trace::Line(where + "no answer from the server");
            codec.NoteUnanswered();
            return ERROR_TIMEOUT;
        }
        if (!pull(static_cast<int>(left))) return ERROR_NETNAME_DELETED;
    }
    for (const auto& [command, value] : commands) {
        if (*codec.Answer(command) == value) continue;
        trace::Line(where + "the server refused the line format (" + std::to_string(dcb.BaudRate) +
                    " baud, " + std::to_string(dcb.ByteSize) + " data bits, parity " +
                    std::to_string(dcb.Parity) + ", stop " + std::to_string(dcb.StopBits) + ")");
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

std::uint8_t ControlValue(DWORD function) {
    switch (function) {
        case SETRTS:
            return kRtsOn;
        case CLRRTS:
            return kRtsOff;
        case SETDTR:
            return kDtrOn;
        case CLRDTR:
            return kDtrOff;
        default:
            return 0;  // XON/XOFF, break and reset stay with the gateway
    }
}

}  // namespace telnet
