// Connecting to a device server, common to both socket layers.
//
// The host is resolved on a thread of its own, so a lookup that hangs is bounded by the
// time-out like the connect itself; each address is then tried in turn until one connects.
// Failures are Win32 codes: ERROR_HOST_UNREACHABLE for a name that does not resolve,
// ERROR_CONNECTION_REFUSED, ERROR_TIMEOUT, else ERROR_GEN_FAILURE; each is traced with its
// address.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <chrono>
#include <functional>

#include "platform/net/net_address.h"

namespace net {

using LookupClock = std::chrono::steady_clock;

// One address: true when connected, else false with the reason in `error`.
using Attempt = std::function<bool(const addrinfo& ai, LookupClock::time_point deadline,
                                   DWORD& error)>;

// True when an attempt connected within timeoutMs; else false with the reason in `error`.
bool ConnectFirst(const Address& address, DWORD timeoutMs, DWORD& error, const Attempt& attempt);

}  // namespace net
