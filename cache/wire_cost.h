// The line time of one read request, as the wire plan weighs it.
//
// A request costs its own frame (8 characters), the reply's station, function, byte count and
// CRC (5 characters), one t3.5 silence and the station's turnaround (which holds the silence
// the station waits after the request); every item it reads adds 2 characters (a register) or
// 1/8 of one (a bit).
#pragma once

#include <cstdint>

#include "serial/line_timing.h"

struct WireCost {
    // Turnaround assumed until a station's is measured.
    static constexpr std::uint32_t kAssumedTurnaroundUs = 5000;

    double requestUs = 0;                               // the fixed part of one request
    double itemUs = 0;                                  // one more register or bit in the reply
    std::uint32_t turnaroundUs = kAssumedTurnaroundUs;  // part of requestUs

    double BlockUs(std::uint32_t quantity) const { return requestUs + itemUs * quantity; }
    // The same line with another turnaround.
    WireCost WithTurnaround(std::uint32_t us) const;
};

WireCost CostOf(const FrameFormat& format, bool bits,
                std::uint32_t turnaroundUs = WireCost::kAssumedTurnaroundUs);
