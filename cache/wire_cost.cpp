/*
 * Turns a line format and a turnaround into a fixed cost per request and a cost per item.
 */
#include "cache/wire_cost.h"

namespace {

constexpr double kRequestChars = 8;     // station, function, first, quantity, CRC
constexpr double kReplyFixedChars = 5;  // station, function, byte count, CRC

}  // namespace

WireCost CostOf(const FrameFormat& format, bool bits, std::uint32_t turnaroundUs) {
    const double charUs = CharacterTimeUs(format);
    WireCost cost;
    cost.requestUs =
        (kRequestChars + kReplyFixedChars) * charUs + InterFrameSilenceUs(format) + turnaroundUs;
    cost.itemUs = bits ? charUs / 8 : 2 * charUs;
    cost.turnaroundUs = turnaroundUs;
    return cost;
}

WireCost WireCost::WithTurnaround(std::uint32_t us) const {
    WireCost cost = *this;
    // Swaps only the turnaround share: 20000 us holding 5000 becomes 18000 for 3000. In doubles
    // the difference may be negative.
    cost.requestUs += static_cast<double>(us) - static_cast<double>(turnaroundUs);
    cost.turnaroundUs = us;
    return cost;
}
