#include "platform/win32/win32_net_link.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>

#include "platform/net/net_lookup.h"

namespace net {

namespace {

void Tune(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // A dead peer is found within about 25 s idle.
    tcp_keepalive alive{1, 10000, 5000};
    DWORD size = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &size, nullptr, nullptr);
    // A gateway with Nagle's algorithm holds the rest of a reply until its first segment is
    // acknowledged; a delayed acknowledgement (up to 200 ms) would stall it. Wine has no such
    // control: there the gateway must send without Nagle's delay (README).
    DWORD everySegment = 1;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &size,
             nullptr, nullptr);
}

// One address; the socket, or INVALID_SOCKET with `error` set.
SOCKET ConnectOne(const addrinfo& ai, LookupClock::time_point deadline, DWORD& error) {
    const SOCKET s = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = ERROR_GEN_FAILURE;
        return s;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    Tune(s);
    int code = 0;
    if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) code = WSAGetLastError();
    while (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LookupClock::now())
                .count();
        if (left <= 0) {
            code = WSAETIMEDOUT;
            break;
        }
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &wait);
        if (ready == 0) continue;  // the deadline is checked above
        int size = sizeof code;
        code = 0;
        if (ready < 0 ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0)
            code = WSAECONNABORTED;
        if (code == 0 && FD_ISSET(s, &failed)) code = WSAECONNREFUSED;
    }
    if (code == 0) return s;
    ::closesocket(s);
    error = code == WSAECONNREFUSED                             ? ERROR_CONNECTION_REFUSED
            : code == WSAETIMEDOUT                              ? ERROR_TIMEOUT
            : code == WSAENETUNREACH || code == WSAEHOSTUNREACH ? ERROR_HOST_UNREACHABLE
                                                                : ERROR_GEN_FAILURE;
    return INVALID_SOCKET;
}

}  // namespace

SOCKET Connect(const Address& address, DWORD timeoutMs, DWORD& error) {
    SOCKET s = INVALID_SOCKET;
    ConnectFirst(address, timeoutMs, error,
                 [&](const addrinfo& ai, LookupClock::time_point deadline, DWORD& failure) {
                     s = ConnectOne(ai, deadline, failure);
                     return s != INVALID_SOCKET;
                 });
    return s;
}

}  // namespace net
