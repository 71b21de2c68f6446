// torvane-line's model of a receiving UART of another format than the sender's.
#include "sim/uart_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace torvane::sim {
namespace {

// Sends `bytes` back to back from time 0, then lets the line idle; what the receiver read.
std::vector<uint8_t> Read(const UartFormat& sender, const UartFormat& receiver,
                          const std::vector<uint8_t>& bytes, int64_t gapNs = 0) {
    UartDecoder decoder(sender, receiver);
    const int64_t charNs = int64_t{sender.format.BitsPerChar()} * (1'000'000'000 / sender.baud);
    std::vector<uint8_t> read;
    int64_t at = 0;
    for (const uint8_t byte : bytes) {
        for (const uint8_t b : decoder.Sent(byte, at)) read.push_back(b);
        at += charNs + gapNs;
    }
    for (const uint8_t b : decoder.IdleUntil(decoder.PendingUntilNs() + 1)) read.push_back(b);
    EXPECT_EQ(decoder.PendingUntilNs(), -1);
    return read;
}

TEST(UartDecoder, TheSameFormatReadsEveryByteBackToBackOrApart) {
    std::mt19937 random(31);
    std::vector<uint8_t> bytes(256);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    for (const UartFormat format : {UartFormat{9600, {8, 'N', 1}}, UartFormat{19200, {8, 'E', 1}},
                                    UartFormat{115200, {8, 'O', 2}}}) {
        EXPECT_EQ(Read(format, format, bytes), bytes) << format.baud;
        EXPECT_EQ(Read(format, format, bytes, 3'000'000), bytes) << format.baud;
    }
}

TEST(UartDecoder, AnotherFormatGarblesAsAUartSamplesIt) {
    struct Case {
        const char* name;
        UartFormat sender;
        UartFormat receiver;
        std::vector<uint8_t> sent;
        std::vector<uint8_t> read;
    };
    const std::vector<Case> cases = {
        // The receiver's second sample still falls in the start bit.
        {"twice the rate", {9600, {8, 'N', 1}}, {19200, {8, 'N', 1}}, {0xFF}, {0xFE}},
        // A slower receiver reads past the character into the idle line.
        {"half the rate", {19200, {8, 'N', 1}}, {9600, {8, 'N', 1}}, {0xF8}, {0xFE}},
        // Its stop sample hits the next start bit (a framing error: 0), then it starts at the
        // next falling edge inside that character.
        {"a parity bit the sender lacks",
         {9600, {8, 'N', 1}},
         {9600, {8, 'E', 1}},
         {0x01, 0x01},
         {0x00, 0xC0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.sender, c.receiver, c.sent), c.read) << c.name;
    }
}

}  // namespace
}  // namespace torvane::sim
