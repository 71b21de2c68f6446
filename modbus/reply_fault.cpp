#include "modbus/reply_fault.h"

#include "modbus/frames.h"

namespace modbus {
namespace {

constexpr std::size_t kShortestFrame = 4;  // station, function, CRC

bool EndsWithItsCrc(std::span<const std::uint8_t> frame) {
    return HasCrcAt(frame, frame.size() - 2);
}

// The fault of a frame of `length` bytes expected at the start of `rest`.
LineFault FrameFault(std::span<const std::uint8_t> rest, std::size_t length, LineFault whole) {
    // A length of 0 stands for a missing byte count. This test must come first, as it keeps the
    // CRC position within the bytes.
    if (length < kShortestFrame || rest.size() < length) return LF_MALFORMED;
    return EndsWithItsCrc(rest.first(length)) ? whole : LF_CRC;
}

}  // namespace

LineFault ReplyFault(std::span<const std::uint8_t> received, std::uint8_t station,
                     std::uint8_t function, bool readReply, std::int32_t& exceptionCode) {
    exceptionCode = 0;
    if (received.empty()) return LF_TIMEOUT;
    // A whole frame that starts with another station is that station's, whatever its data holds.
    if (received.size() >= kShortestFrame && received[0] != station && EndsWithItsCrc(received))
        return LF_OTHER_STATION;
    const std::uint8_t exception = function | kExceptionBit;
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        if (received[i] != station) continue;
        const auto rest = received.subspan(i);
        if (rest[1] == function) {
            std::size_t length = kWriteReplyLength;
            if (readReply) length = rest.size() > 2 ? rest[2] + kReadReplyOverhead : 0;
            return FrameFault(rest, length, LF_MALFORMED);
        }
        if (rest[1] == exception) {
            const LineFault fault = FrameFault(rest, kExceptionReplyLength, LF_EXCEPTION);
            if (fault == LF_EXCEPTION) exceptionCode = rest[2];
            return fault;
        }
    }
    return LF_MALFORMED;
}

}  // namespace modbus
