// PosixPorts that are TCP connections to a serial device server (raw RTU or RFC 2217).
#pragma once

#include <memory>

#include "platform/posix/posix_port.h"

namespace posix_net {

// A connected port, greeted when it speaks RFC 2217; null with the reason in `error`.
std::unique_ptr<PosixPort> OpenRemote(const net::Address& address, int portIndex, DWORD& error);
// Connects a lost port again (at once the first time, then no sooner than 100, 200, 400, 800,
// then every 1000 ms): 0, or the reason it cannot be made again now.
DWORD Reconnect(PosixPort& port);
// Reads and drops what the socket holds, and the input queue.
void DropReceived(PosixPort& port);

}  // namespace posix_net
