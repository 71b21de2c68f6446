// The COM-PORT-OPTION side of an RFC 2217 port (telnet_codec.h) on a PosixPort.
#pragma once

#include "platform/posix/posix_port.h"

namespace posix_rfc2217 {

// The greeting of a new connection; false when it could not be sent.
bool Greet(PosixPort& port);
// Sends the line format of `dcb`; with `wait`, waits up to the connect time-out for the server
// to answer each setting with the same value. 0 or the failure's code.
DWORD SendFormat(PosixPort& port, const DCB& dcb, bool wait);
// SETRTS/CLRRTS/SETDTR/CLRDTR as SET-CONTROL, without waiting; other functions do nothing.
DWORD SendControl(PosixPort& port, DWORD function);

}  // namespace posix_rfc2217
