/*
 * Works out which bytes a receiver gets when its baud rate or character format differs from the
 * sender's. Sent stores each character as a timed bit pattern, Level turns the stored patterns
 * into the line level at a given time, and Receive samples that level from one falling edge to the
 * next. Start times must not go backwards, since huntNs_ only moves forward.
 */
#include "sim/uart_decoder.h"

#include <bit>

namespace torvane::sim {
namespace {

int64_t BitNs(int baud) { return 1'000'000'000 / baud; }

bool ParityBit(uint8_t data, char parity) {
    const bool odd = std::popcount(data) % 2 == 1;
    switch (parity) {
        case 'E':
            return odd;
        case 'O':
            return !odd;
        case 'M':
            return true;
        default:  // 'S'
            return false;
    }
}

// The levels of one character, start bit first; bits past the character are high.
uint32_t Waveform(uint8_t byte, const CharFormat& f) {
    // The character 0x41 in 7E1 has two ones, so its parity bit is 0: the stop and idle bits
    // 0xFFFFFF00 with the data 0x82 give 0xFFFFFF82, and clearing bit 8 leaves 0xFFFFFE82.
    const uint8_t data = static_cast<uint8_t>(byte & ((1u << f.dataBits) - 1));
    uint32_t bits = 0xFFFFFFFFu << (1 + f.dataBits);  // stop bits and idle; start bit 0
    bits |= uint32_t{data} << 1;
    if (f.parity != 'N' && !ParityBit(data, f.parity)) bits &= ~(1u << (1 + f.dataBits));
    return bits;
}

}  // namespace

UartDecoder::UartDecoder(const UartFormat& sender, const UartFormat& receiver)
    : sendBitNs_(BitNs(sender.baud)),
      send_(sender.format),
      sendBits_(sender.format.BitsPerChar()),
      receiveBitNs_(BitNs(receiver.baud)),
      receive_(receiver.format) {}

int UartDecoder::Level(int64_t ns) const {
    for (const Sent_& c : line_) {
        const int64_t k = ns >= c.startNs ? (ns - c.startNs) / sendBitNs_ : -1;
        if (k >= 0 && k < sendBits_) return static_cast<int>((c.bits >> k) & 1u);
    }
    return 1;
}

int64_t UartDecoder::FirstEdge() const {
    for (const Sent_& c : line_) {
        for (int k = 0; k < sendBits_; ++k) {
            const int64_t t = c.startNs + k * sendBitNs_;
            // The level can fall only where a bit begins, so those times are the only candidates.
            if (t >= huntNs_ && ((c.bits >> k) & 1u) == 0 && Level(t - 1) == 1) return t;
        }
    }
    return -1;
}

int UartDecoder::StopSample() const {
    return 1 + receive_.dataBits + (receive_.parity == 'N' ? 0 : 1);
}

std::vector<uint8_t> UartDecoder::Receive(int64_t knownNs) {
    std::vector<uint8_t> out;
    const int dataBits = receive_.dataBits;
    const int stopSample = StopSample();
    for (;;) {
        const int64_t edge = FirstEdge();
        if (edge < 0) break;
        const auto sample = [&](int bit) {
            return Level(edge + bit * receiveBitNs_ + receiveBitNs_ / 2);
        };
        const int64_t doneNs = edge + stopSample * receiveBitNs_ + receiveBitNs_ / 2;
        // huntNs_ stays put, so the next call finds the same edge again with more of the line
        // known.
        if (doneNs >= knownNs) break;
        if (sample(0) != 0) {  // a glitch, not a start bit
            huntNs_ = edge + receiveBitNs_ / 2;
            continue;
        }
        uint8_t byte = 0;
        for (int bit = 0; bit < dataBits; ++bit)
            byte |= static_cast<uint8_t>(sample(1 + bit) << bit);
        out.push_back(sample(stopSample) == 1 ? byte : 0);
        // Hunting resumes in the middle of the stop bit, which lets a slightly faster sender start
        // its next character early.
        huntNs_ = doneNs;
    }
    // A character that ends exactly at huntNs_ is kept, because FirstEdge still asks for the level
    // just before that time.
    while (!line_.empty() && line_.front().startNs + sendBits_ * sendBitNs_ < huntNs_)
        line_.pop_front();
    return out;
}

std::vector<uint8_t> UartDecoder::Sent(uint8_t byte, int64_t startNs) {
    line_.push_back({startNs, Waveform(byte, send_)});
    return Receive(startNs + sendBits_ * sendBitNs_);
}

std::vector<uint8_t> UartDecoder::IdleUntil(int64_t nowNs) { return Receive(nowNs); }

int64_t UartDecoder::PendingUntilNs() const {
    const int64_t edge = FirstEdge();
    return edge < 0 ? -1 : edge + (StopSample() + 1) * receiveBitNs_;
}

}  // namespace torvane::sim
