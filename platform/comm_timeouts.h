// What COMMTIMEOUTS mean for a read, common to every emulated port.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/win32_types.h"

namespace comm_timeouts {

constexpr DWORD kMaxDword = 0xFFFFFFFFu;

// Interval MAXDWORD without totals: a read returns at once with what has arrived.
inline bool AtOnce(const COMMTIMEOUTS& t) {
    return t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
           t.ReadTotalTimeoutConstant == 0;
}

// Whether a read ends once this long has passed after its last byte.
inline bool UsesInterval(const COMMTIMEOUTS& t) {
    return t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
}

// The total time-out of a read or write of `count` bytes, in ms; none when both are zero.
inline std::optional<std::int64_t> TotalMs(DWORD multiplier, DWORD constant, DWORD count) {
    if (multiplier == 0 && constant == 0) return std::nullopt;
    return std::int64_t{multiplier} * count + constant;
}

}  // namespace comm_timeouts
