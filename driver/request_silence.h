// The silence a port keeps before a request: after a failed exchange 40 ms, so that a late
// reply or a burst of stale ones never lands in the next exchange; with the frame reply end
// also the inter-frame silence since the last byte on the line, so that a station framing by
// silence never merges the previous frame with the request.
#pragma once

#include <cstdint>

#include "driver/serial_driver_base.h"

inline constexpr DWORD kQuietAfterFailureMs = 40;

// Waits for the silence the next request needs, reading the line meanwhile: bytes that come are
// discarded and restart the silence. Gives up once the response time-out has passed (the send
// then purges). Returns the bytes discarded.
std::uint32_t AwaitRequestSilence(SerialDriverBase& driver, bool frameMode);

// Right after an exchange of the frame reply end, whose last byte has just come: waits for the
// inter-frame silence (whole milliseconds timed by the read itself, finer than the tick count),
// reading and discarding what comes meanwhile, so that the next request may go at once.
// Returns the bytes discarded.
std::uint32_t KeepInterFrameSilence(SerialDriverBase& driver);

// Notes a byte received or sent on the port just now (the frame reply end keeps the time);
// returns the tick.
DWORD NoteLineActivity(SerialPort& port);

// Marks the port's last exchange as failed at tick `now`: the next request waits until the line
// has been silent for kQuietAfterFailureMs since then.
void NoteFailedExchange(SerialPort& port, DWORD now);
