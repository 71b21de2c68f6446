#include "serial/line_timing.h"

std::uint32_t CharacterTimeUs(const FrameFormat& format) {
    const std::uint64_t bits = 1 + format.dataBits + (format.parity ? 1 : 0) + format.stopBits;
    const std::uint64_t baud = format.baud != 0 ? format.baud : 1;
    return static_cast<std::uint32_t>((bits * 1'000'000 + baud - 1) / baud);
}

std::uint32_t InterFrameSilenceUs(const FrameFormat& format) {
    if (format.baud > 19200) return 1750;
    return (CharacterTimeUs(format) * 7 + 1) / 2;
}
