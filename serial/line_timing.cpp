#include "serial/line_timing.h"

#include <cstdint>

namespace {

constexpr std::uint64_t kMicroseconds = 1'000'000;
constexpr std::uint32_t kFastBaud = 19200;
constexpr std::uint32_t kFastSilenceUs = 1750;

std::uint64_t BitsPerCharacter(const FrameFormat& format) {
    return 1u + format.dataBits + (format.parity ? 1u : 0u) + format.stopBits;
}

std::uint32_t Ceil(std::uint64_t numerator, std::uint64_t denominator) {
    return static_cast<std::uint32_t>((numerator + denominator - 1) / denominator);
}

}  // namespace

std::uint32_t CharacterTimeUs(const FrameFormat& format) {
    if (format.baud == 0) return 0;
    return Ceil(BitsPerCharacter(format) * kMicroseconds, format.baud);
}

std::uint32_t InterFrameSilenceUs(const FrameFormat& format) {
    if (format.baud == 0) return 0;
    if (format.baud > kFastBaud) return kFastSilenceUs;
    return Ceil(7 * BitsPerCharacter(format) * kMicroseconds, 2ull * format.baud);
}
