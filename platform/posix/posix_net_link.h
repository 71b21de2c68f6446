// The TCP connection of a network port on POSIX.
//
// 1. Connect resolves the host on a thread of its own, so a lookup that hangs is bounded by the
//    time-out like the connect itself; nothing blocks for longer than timeoutMs.
// 2. The socket is non-blocking, close-on-exec, with TCP_NODELAY (a request goes out at once,
//    not after Nagle's delay), keep-alive (a dead peer is found within about 25 s idle), and a
//    user time-out of timeoutMs (data unacknowledged for that long breaks the connection).
// 3. Failures are Win32 codes: ERROR_HOST_UNREACHABLE for a name that does not resolve,
//    ERROR_CONNECTION_REFUSED, ERROR_TIMEOUT, else ERROR_GEN_FAILURE; each is traced with its
//    address.
// 4. Send hands all bytes to the kernel, waiting at most a second for room; false when the
//    connection is lost or stays full.
// 5. Nothing here listens.
#pragma once

#include "platform/net/net_address.h"
#include "platform/net/telnet_codec.h"

namespace net {

// A connected socket, or -1 with the reason in `error`.
int Connect(const Address& address, DWORD timeoutMs, DWORD& error);
bool Send(int fd, const telnet::Bytes& bytes);

}  // namespace net
