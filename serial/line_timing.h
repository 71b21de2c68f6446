// Character time and inter-frame silence of a line's frame format.
#pragma once

#include <cstdint>

struct FrameFormat {
    std::uint32_t baud = 9600;
    std::uint32_t dataBits = 8;
    bool parity = false;
    std::uint32_t stopBits = 1;
};

// One character on the line: start bit, data bits, parity bit, stop bits.
std::uint32_t CharacterTimeUs(const FrameFormat& format);
// t3.5: three and a half character times up to 19200 baud, 1750 us above.
std::uint32_t InterFrameSilenceUs(const FrameFormat& format);
