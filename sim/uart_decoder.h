// What a UART of one character format reads from characters sent in another: the line level
// the sender drives (start bit low, data bits least significant first, parity, stop bits
// high, high when idle), sampled as the receiver does: a falling edge starts a character,
// each bit is sampled in its middle at the receiver's rate, a start bit that is high again
// at its middle was a glitch, and a low stop bit is a framing error, which a POSIX tty in raw
// mode hands over as the byte 0 (no IGNPAR, no PARMRK). Parity is not checked.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/cli.h"

namespace torvane::sim {

struct UartFormat {
    int baud = 9600;
    CharFormat format;
};

class UartDecoder {
public:
    UartDecoder(const UartFormat& sender, const UartFormat& receiver);

    // The sender puts `byte` on the wire from startNs on; returns the characters the receiver
    // has completed by the end of it.
    std::vector<uint8_t> Sent(uint8_t byte, int64_t startNs);
    // The line has been idle (high) since the last character sent until nowNs; returns the
    // characters completed by then.
    std::vector<uint8_t> IdleUntil(int64_t nowNs);
    // When the character being received is complete if the line stays idle; -1 when none is.
    int64_t PendingUntilNs() const;

private:
    struct Sent_ {
        int64_t startNs;
        uint32_t bits;  // bit k is the level of the k-th bit time, start bit first
    };
    int Level(int64_t ns) const;
    // The first falling edge from huntNs_ on, -1 when the line shows none.
    int64_t FirstEdge() const;
    int StopSample() const;  // the receiver's bit index of its stop bit
    // Receives while every sample needed lies before knownNs.
    std::vector<uint8_t> Receive(int64_t knownNs);

    int64_t sendBitNs_;
    CharFormat send_;
    int sendBits_;
    int64_t receiveBitNs_;
    CharFormat receive_;
    std::deque<Sent_> line_;
    int64_t huntNs_ = 0;  // the receiver looks for a start bit from here on
};

}  // namespace torvane::sim
