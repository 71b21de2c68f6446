// Device control block <-> termios, and errno -> Win32 error codes (POSIX build).
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

namespace PosixTermios {

// Raw mode (no echo, no line discipline, reads never block inside the kernel).
bool MakeRaw(int fd);
// The DCB that describes the terminal's current settings.
DCB Describe(int fd);
// Applies the line settings of `dcb`: 0 or a Win32 error code (ERROR_INVALID_PARAMETER for a
// rate, size, parity or stop-bits setting that the port cannot take).
DWORD Apply(int fd, const DCB& dcb);
// Raises or drops a modem-control line (TIOCM_RTS, TIOCM_DTR): 0 or a Win32 error code.
DWORD SetModemLine(int fd, int line, bool on);
// Time on the wire of one character in this format.
std::int64_t CharNanos(const DCB& dcb);

DWORD FromErrno(int error);

}  // namespace PosixTermios
