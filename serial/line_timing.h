// Character time and inter-frame silence of a serial frame format.
#pragma once

#include <cstdint>

struct FrameFormat {
    std::uint32_t baud = 9600;
    std::uint32_t dataBits = 8;
    bool parity = false;
    std::uint32_t stopBits = 1;
};

// One character: start, data, parity and stop bits, in microseconds (rounded up).
std::uint32_t CharacterTimeUs(const FrameFormat& format);

// The silence that separates two frames: 3.5 character times up to 19200 baud, 1750 us above.
std::uint32_t InterFrameSilenceUs(const FrameFormat& format);
