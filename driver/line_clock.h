// The line's microsecond clock, and reads that end on it: the inter-frame silence is kept to the
// microsecond, where the tick counter and the read time-outs count whole milliseconds.
#pragma once

#include <cstdint>

#include "driver/read_timeouts.h"

// Microseconds of the comm API's performance counter (of its tick counter where it has none).
std::int64_t LineMicros(CommApi& api);

// Reads up to `want` bytes that come before `deadline` (LineMicros): under a read time-out of
// the whole milliseconds left, then, for the last fraction of one, by watching the clock and
// then the input queue. 0 or the port's error code; *got is 0 when the deadline came first.
DWORD ReadBefore(SerialPort& port, ReadTimeouts& timeouts, std::int64_t deadline,
                 std::uint8_t* into, DWORD want, DWORD* got);
