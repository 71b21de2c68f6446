// The silence a port keeps before a request: around a write and after a failed exchange 40 ms,
// so that a late reply, a late confirmation or a burst of stale ones never lands in the next
// exchange; with the frame reply end also the inter-frame silence since the last byte on the
// line, so that a station framing by silence never merges the previous frame with the request.
#pragma once

#include <cstdint>

#include "driver/serial_driver_base.h"

inline constexpr DWORD kQuietAfterFailureMs = 40;

// Waits for the silence the next request needs (before and after a write, or after a failure,
// at least kQuietAfterFailureMs; after an exchange that got no byte, also a response time-out since
// the failure), reading the line meanwhile: bytes that come are discarded and restart the silence.
// Gives up once a response time-out beyond that has passed (the send then purges). Returns the
// bytes discarded.
std::uint32_t AwaitRequestSilence(SerialDriverBase& driver, bool frameMode);

// Notes a byte received or sent on the port just now (the frame reply end keeps the time);
// returns the tick.
DWORD NoteLineActivity(SerialPort& port);

// Marks the port's last exchange as failed at tick `now`: the next request waits until the line
// has been silent for kQuietAfterFailureMs since then; `unanswered` when no byte came.
void NoteFailedExchange(SerialPort& port, DWORD now, bool unanswered);
