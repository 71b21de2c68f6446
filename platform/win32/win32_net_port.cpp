/*
 * Moves bytes between a port's socket and its callers, and replaces the socket after a loss.
 * Received bytes pass through the Telnet codec, if there is one, into `queue` and on into pending
 * reads. The reader and the callers' threads both drive that path, so it relies on the port's
 * mutex. A failed send or receive only sets `lost`; the new connection is made later, in
 * Reconnect, on the thread of a read or write call.
 */
#include "platform/win32/win32_net_port.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/win32_net_link.h"
#include "trace/trace_log.h"

namespace {

using net::Fail;

constexpr Win32NetComm::Port::Ms kFirstBackoff{100};
constexpr Win32NetComm::Port::Ms kLongestBackoff{1000};
constexpr int kSendWaitMs = 1000;
// What one purge may drop; a peer that sends faster than that is not waited out.
constexpr int kPurgeRounds = 64;
// How early a timed wait of the reader thread ends before its deadline.
constexpr long long kWakeEarlyUs = 2000;

}  // namespace

// The reader must have been joined or never started, as destroying a joinable std::thread ends the
// process. The tests allow for a Port that Open gave up halfway.
Win32NetComm::Port::~Port() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (socketEvent != WSA_INVALID_EVENT) WSACloseEvent(socketEvent);
    if (wake) ::CloseHandle(wake);
    if (identity) ::CloseHandle(identity);
}

void Win32NetComm::Port::Attach(SOCKET s) {
    socket = s;
    // This also makes the socket non-blocking, which SendRaw and Pull need to get WSAEWOULDBLOCK
    // instead of stalling under the mutex.
    WSAEventSelect(socket, socketEvent, FD_READ | FD_CLOSE);
}

bool Win32NetComm::Port::SendRaw(const telnet::Bytes& bytes) {
    std::size_t sent = 0;
    // One deadline for the whole call, looked at only when the socket takes no more bytes.
    const auto deadline = Clock::now() + Ms(kSendWaitMs);
    while (sent < bytes.size() && !lost) {
        const int n = ::send(socket, reinterpret_cast<const char*>(bytes.data() + sent),
                             static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK && Clock::now() < deadline) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(socket, &writable);
            timeval wait{0, 10000};
            ::select(0, nullptr, &writable, nullptr, &wait);
        } else {
            // The stream may now end in the middle of a message, so the connection is given up
            // rather than continued.
            lost = true;
        }
    }
    return sent == bytes.size();
}

void Win32NetComm::Port::Pull(Clock::time_point now) {
    char chunk[512];
    while (!lost && queue.size() < capacity) {
        // With capacity 4096 and 4000 bytes queued, at most 96 are read; the rest waits in the
        // socket.
        const std::size_t room = std::min(sizeof chunk, capacity - queue.size());
        const int n = ::recv(socket, chunk, static_cast<int>(room), 0);
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) lost = true;
        if (n <= 0) break;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk);
        if (telnet) {
            telnet::Bytes reply;
            telnet->Feed(bytes, static_cast<std::size_t>(n), queue, reply);
            if (!reply.empty()) SendRaw(reply);
        } else {
            queue.insert(queue.end(), bytes, bytes + n);
        }
        DWORD bits = EV_RXCHAR;
        if (std::memchr(chunk, static_cast<unsigned char>(dcb.EvtChar), n)) bits |= EV_RXFLAG;
        seen |= bits & mask;
    }
    // Reads are served in list order: 10 queued bytes fill a read of 4, and a following read of 8
    // gets 6 and may stay pending.
    for (Io& io : ios) {
        if (io.kind != Kind::Read || queue.empty()) continue;
        const std::size_t take = std::min<std::size_t>(io.count - io.done, queue.size());
        if (take == 0) continue;
        std::copy_n(queue.begin(), take, io.buffer + io.done);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));
        io.done += static_cast<DWORD>(take);
        io.lastByte = now;
    }
    received.notify_all();
}

void Win32NetComm::Port::Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        const auto now = Clock::now();
        if (!lost) {
            WSANETWORKEVENTS happened{};
            // Resets the event before the pull, so data arriving during the pull signals it again.
            WSAEnumNetworkEvents(socket, socketEvent, &happened);
            Pull(now);
        }
        const auto next = Settle(now);
        DWORD waitMs = INFINITE;
        if (next) {
            // Timed waits end late (under Wine by 1 to 2 ms, which an exchange pays at its
            // ending silence): the wait ends kWakeEarlyUs early and the rest is yielded away.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*next - Clock::now()).count();
            // With 7500 us left the wait is 5 ms; with 2000 or less it is 0, and the loop yields
            // until Settle finds the deadline passed.
            waitMs = left <= kWakeEarlyUs ? 0 : static_cast<DWORD>((left - kWakeEarlyUs) / 1000);
        }
        const HANDLE handles[] = {wake, socketEvent};
        // A lost socket's event is no longer reset and could keep the loop spinning, so only
        // `wake` counts until a reconnect.
        const DWORD count = lost ? 1 : 2;
        lock.unlock();
        if (::WaitForMultipleObjects(count, handles, FALSE, waitMs) == WAIT_TIMEOUT && waitMs == 0)
            ::SwitchToThread();
        lock.lock();
    }
}

bool Win32NetComm::Port::Reconnect() {
    if (!lost) return true;
    if (!lossReported || Clock::now() < retryAt) {
        lossReported = true;
        return Fail(ERROR_NETNAME_DELETED);
    }
    DWORD error = 0;
    const SOCKET s = net::Connect(remote, connectTimeoutMs, error);
    if (s == INVALID_SOCKET) {
        // Zero means no failed attempt since the last connection. Doubling 800 gives 1600, which
        // is cut to 1000.
        backoff = backoff.count() == 0 ? kFirstBackoff : std::min(2 * backoff, kLongestBackoff);
        retryAt = Clock::now() + backoff;
        return Fail(error);
    }
    ::closesocket(socket);
    Attach(s);
    // Cleared before Greet, because SendRaw sends nothing while `lost` is set.
    lost = false;
    lossReported = false;
    backoff = Ms(0);
    queue.clear();
    // A new connection may start from the gateway's own line format.
    if (telnet && (!Greet() || !SendRaw(telnet::Encode(telnet::Format(dcb)))))
        return Fail(ERROR_NETNAME_DELETED);
    trace::Line("Connect " + net::Describe(remote) + ": connected again");
    ::SetEvent(wake);
    return true;
}

void Win32NetComm::Port::DropReceived() {
    // Pull stops at a full queue, so one clear may leave bytes in the socket. On a raw port with
    // capacity 4096, 64 rounds take in at most 262,144 bytes.
    for (int round = 0; round < kPurgeRounds; ++round) {
        queue.clear();
        Pull(Clock::now());
        if (queue.empty()) break;
    }
    queue.clear();
}
