// The TCP connection of a network port on Windows.
//
// 1. Connect tries each address of the host within timeoutMs (net_lookup.h); the socket is
//    non-blocking, with TCP_NODELAY (a request goes out at once, not after Nagle's delay) and
//    keep-alive (a dead peer is found within about 25 s idle).
// 2. Failures are Win32 codes: ERROR_CONNECTION_REFUSED, ERROR_TIMEOUT, ERROR_HOST_UNREACHABLE,
//    else ERROR_GEN_FAILURE.
// 3. Nothing here listens.
#pragma once

#include <winsock2.h>

#include "platform/net/net_address.h"

namespace net {

// A connected socket, or INVALID_SOCKET with the reason in `error`.
SOCKET Connect(const Address& address, DWORD timeoutMs, DWORD& error);

}  // namespace net
