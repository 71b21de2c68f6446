// What the drivers of one port know about its line between exchanges; shared by every
// SerialPort that holds the port.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

struct LineActivity {
    DWORD lastByteAt = 0;         // tick of the last byte received or sent
    std::int64_t lastByteUs = 0;  // the same moment on the line's microsecond clock
    bool seen = false;            // a byte was received or sent since the port opened
    bool settled = false;         // the inter-frame silence has passed since the last byte
    bool failed = false;          // the last exchange failed: the line must fall quiet first
    DWORD failedAt = 0;           // tick at which it failed
    bool unanswered = false;      // it failed without a byte: its answer may still come late
    bool wrote = false;           // the last exchange was a write: a late confirmation may follow
    bool wireTimed = false;       // an answer came only once its request had left the wire
};
