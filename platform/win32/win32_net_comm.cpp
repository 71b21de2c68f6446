#include "platform/win32/win32_net_comm.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <thread>

#include "platform/comm_timeouts.h"
#include "settings/module_settings.h"
#include "platform/net/net_lookup.h"
#include "platform/net/rfc2217_format.h"
#include "trace/trace_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kFirstBackoff{100};
constexpr Ms kLongestBackoff{1000};
constexpr int kSendWaitMs = 1000;
// What one purge may drop; a peer that sends faster than that is not waited out.
constexpr int kPurgeRounds = 64;
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

BOOL Fail(DWORD code) {
    ::SetLastError(code);
    return FALSE;
}

void Tune(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // A dead peer is found within about 25 s idle.
    tcp_keepalive alive{1, 10000, 5000};
    DWORD size = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &size, nullptr, nullptr);
}

// One address; the socket, or INVALID_SOCKET with `error` set.
SOCKET ConnectOne(const addrinfo& ai, Clock::time_point deadline, DWORD& error) {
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
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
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
    error = code == WSAECONNREFUSED ? ERROR_CONNECTION_REFUSED
            : code == WSAETIMEDOUT  ? ERROR_TIMEOUT
            : code == WSAENETUNREACH || code == WSAEHOSTUNREACH ? ERROR_HOST_UNREACHABLE
                                                                : ERROR_GEN_FAILURE;
    return INVALID_SOCKET;
}

SOCKET Connect(const net::Address& address, DWORD timeoutMs, DWORD& error) {
    SOCKET s = INVALID_SOCKET;
    net::ConnectFirst(address, timeoutMs, error,
                      [&](const addrinfo& ai, net::LookupClock::time_point deadline,
                          DWORD& failure) {
                          s = ConnectOne(ai, deadline, failure);
                          return s != INVALID_SOCKET;
                      });
    return s;
}

}  // namespace

struct Win32NetComm::Port {
    enum class Kind { Read, Wait };
    struct Io {
        Kind kind;
        OVERLAPPED* overlapped;
        std::uint8_t* buffer;
        DWORD count;
        DWORD done = 0;
        DWORD* eventsOut = nullptr;
        std::optional<Clock::time_point> deadline{};
        Clock::time_point lastByte{};
    };

    HANDLE identity = nullptr;  // the handle the caller holds
    HANDLE wake = nullptr;      // tells the reader that the I/O list changed
    WSAEVENT socketEvent = WSA_INVALID_EVENT;
    SOCKET socket = INVALID_SOCKET;
    net::Address remote;
    DWORD connectTimeoutMs = 0;
    DCB dcb = net::DefaultDcb();
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    DWORD seen = 0;
    std::deque<std::uint8_t> queue;
    std::size_t capacity = 4096;
    bool lost = false;
    bool lossReported = false;  // a caller has seen ERROR_NETNAME_DELETED since the loss
    Clock::time_point retryAt{};
    Ms backoff{0};
    std::unique_ptr<telnet::Codec> telnet;
    std::list<Io> ios;
    bool stopping = false;
    std::mutex mutex;
    std::condition_variable received;  // for SetCommState's wait on the answers
    std::thread reader;

    ~Port() {
        if (socket != INVALID_SOCKET) ::closesocket(socket);
        if (socketEvent != WSA_INVALID_EVENT) WSACloseEvent(socketEvent);
        if (wake) ::CloseHandle(wake);
        if (identity) ::CloseHandle(identity);
    }

    void Attach(SOCKET s) {
        socket = s;
        WSAEventSelect(socket, socketEvent, FD_READ | FD_CLOSE);
    }

    bool SendRaw(const telnet::Bytes& bytes) {
        std::size_t sent = 0;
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
                lost = true;
            }
        }
        return sent == bytes.size();
    }

    bool Greet() {
        telnet = std::make_unique<telnet::Codec>();
        return SendRaw(telnet::Codec::Greeting());
    }

    // Moves what the socket holds into the queue, and from there into pending reads.
    void Pull(Clock::time_point now) {
        char chunk[512];
        while (!lost && queue.size() < capacity) {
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

    // Whether `io` is done now; `error` is its completion code.
    bool Finished(Io& io, Clock::time_point now, DWORD& error) {
        error = 0;
        if (io.kind == Kind::Wait) {
            if ((seen & mask) == 0) {
                if (!lost) return false;
                error = ERROR_NETNAME_DELETED;
                return true;
            }
            *io.eventsOut = seen & mask;
            seen = 0;
            return true;
        }
        if (lost && io.done < io.count) {
            error = ERROR_NETNAME_DELETED;
            return true;
        }
        const COMMTIMEOUTS& t = timeouts;
        return comm_timeouts::AtOnce(t) || io.done == io.count ||
               (io.deadline && now >= *io.deadline) ||
               (comm_timeouts::UsesInterval(t) && io.done > 0 &&
                now - io.lastByte >= Ms(t.ReadIntervalTimeout));
    }

    void Complete(Io& io, DWORD error) {
        if (error == ERROR_NETNAME_DELETED) lossReported = true;
        io.overlapped->Internal = error;
        io.overlapped->InternalHigh = io.kind == Kind::Read ? io.done : 0;
        if (io.overlapped->hEvent) ::SetEvent(io.overlapped->hEvent);
    }

    // Completes what has finished; the time of the next deadline, if any.
    std::optional<Clock::time_point> Settle(Clock::time_point now) {
        std::optional<Clock::time_point> next;
        for (auto it = ios.begin(); it != ios.end();) {
            DWORD error = 0;
            if (Finished(*it, now, error)) {
                Complete(*it, error);
                it = ios.erase(it);
                continue;
            }
            const auto consider = [&](Clock::time_point at) {
                if (!next || at < *next) next = at;
            };
            if (it->deadline) consider(*it->deadline);
            if (it->kind == Kind::Read && it->done > 0 && comm_timeouts::UsesInterval(timeouts))
                consider(it->lastByte + Ms(timeouts.ReadIntervalTimeout));
            ++it;
        }
        return next;
    }

    void Abort(bool reads, bool waits) {
        for (auto it = ios.begin(); it != ios.end();) {
            if ((it->kind == Kind::Read && reads) || (it->kind == Kind::Wait && waits)) {
                Complete(*it, ERROR_OPERATION_ABORTED);
                it = ios.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto now = Clock::now();
            if (!lost) {
                WSANETWORKEVENTS happened{};
                WSAEnumNetworkEvents(socket, socketEvent, &happened);
                Pull(now);
            }
            const auto next = Settle(now);
            DWORD waitMs = INFINITE;
            if (next) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                                      *next - Clock::now())
                                      .count();
                waitMs = left <= 0 ? 0 : static_cast<DWORD>((left + 999) / 1000);
            }
            const HANDLE handles[] = {wake, socketEvent};
            const DWORD count = lost ? 1 : 2;
            lock.unlock();
            ::WaitForMultipleObjects(count, handles, FALSE, waitMs);
            lock.lock();
        }
    }

    // False with the last error set when a lost connection cannot be made again now; a loss
    // that no caller has seen yet is reported first.
    bool Reconnect() {
        if (!lost) return true;
        if (!lossReported || Clock::now() < retryAt) {
            lossReported = true;
            return Fail(ERROR_NETNAME_DELETED);
        }
        DWORD error = 0;
        const SOCKET s = Connect(remote, connectTimeoutMs, error);
        if (s == INVALID_SOCKET) {
            backoff = backoff.count() == 0 ? kFirstBackoff : std::min(2 * backoff, kLongestBackoff);
            retryAt = Clock::now() + backoff;
            return Fail(error);
        }
        ::closesocket(socket);
        Attach(s);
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

    void DropReceived() {
        for (int round = 0; round < kPurgeRounds; ++round) {
            queue.clear();
            Pull(Clock::now());
            if (queue.empty()) break;
        }
        queue.clear();
    }
};

Win32NetComm::Win32NetComm() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

std::optional<std::string> Win32NetComm::Mapping(const char* name, int& portIndex) {
    portIndex = settings::PortIndex(name);
    const settings::Setting mapped = settings::PortMapping(portIndex);
    if (!mapped.Found() || !net::IsNetworkName(mapped.value)) return std::nullopt;
    return mapped.value;
}

HANDLE Win32NetComm::Open(const std::string& mapping, int portIndex) {
    const auto address = net::ParseAddress(mapping);
    if (!address || !started) {
        Fail(address ? ERROR_GEN_FAILURE : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<Port>();
    port->remote = *address;
    port->connectTimeoutMs = net::ConnectTimeoutMs(portIndex);
    port->identity = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->wake = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    port->socketEvent = WSACreateEvent();
    if (!port->identity || !port->wake || port->socketEvent == WSA_INVALID_EVENT) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    const SOCKET s = Connect(*address, port->connectTimeoutMs, error);
    if (s == INVALID_SOCKET) {
        Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    port->Attach(s);
    if (address->protocol == net::Protocol::Rfc2217 && !port->Greet()) {
        Fail(ERROR_NETNAME_DELETED);
        return INVALID_HANDLE_VALUE;
    }
    try {
        port->reader = std::thread([raw = port.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = port->identity;
    const std::lock_guard lock(mutex);
    ports.emplace(handle, std::move(port));
    return handle;
}

std::shared_ptr<Win32NetComm::Port> Win32NetComm::Find(HANDLE handle) {
    const std::lock_guard lock(mutex);
    const auto it = ports.find(handle);
    return it == ports.end() ? nullptr : it->second;
}

bool Win32NetComm::Owns(HANDLE handle) { return Find(handle) != nullptr; }

BOOL Win32NetComm::SetupComm(HANDLE handle, DWORD inQueue) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    if (inQueue != 0) port->capacity = inQueue;
    return TRUE;
}

BOOL Win32NetComm::GetCommState(HANDLE handle, DCB* dcb) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    *dcb = port->dcb;
    return TRUE;
}

BOOL Win32NetComm::SetCommState(HANDLE handle, DCB* dcb) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(port->mutex);
    if (port->telnet && !port->lost) {
        const telnet::FormatCommands wanted = telnet::Format(*dcb);
        port->telnet->ClearAnswers();
        if (!port->SendRaw(telnet::Encode(wanted))) return Fail(ERROR_NETNAME_DELETED);
        const DWORD code = telnet::AwaitAnswers(
            *port->telnet, wanted, *dcb, port->connectTimeoutMs,
            "Set line " + net::Describe(port->remote) + ": ", [&](int left) {
                port->received.wait_for(lock, Ms(std::min(left, 50)));
                return !port->lost;
            });
        if (code != 0) return Fail(code);
    }
    port->dcb = *dcb;
    port->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL Win32NetComm::GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL Win32NetComm::SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL Win32NetComm::SetCommMask(HANDLE handle, DWORD mask) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    port->mask = mask;
    port->seen = 0;
    // A pending wait ends with no events, as on a serial port.
    for (auto it = port->ios.begin(); it != port->ios.end();) {
        if (it->kind != Port::Kind::Wait) {
            ++it;
            continue;
        }
        *it->eventsOut = 0;
        port->Complete(*it, 0);
        it = port->ios.erase(it);
    }
    return TRUE;
}

BOOL Win32NetComm::GetCommMask(HANDLE handle, DWORD* mask) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    *mask = port->mask;
    return TRUE;
}

BOOL Win32NetComm::EscapeCommFunction(HANDLE handle, DWORD function) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    const std::uint8_t value = telnet::ControlValue(function);
    // The next exchange reconnects a lost port; the line then follows its DCB.
    if (!port->telnet || value == 0 || port->lost) return TRUE;
    if (!port->SendRaw(telnet::Codec::Command(telnet::kSetControl, {value})))
        return Fail(ERROR_NETNAME_DELETED);
    return TRUE;
}

BOOL Win32NetComm::PurgeComm(HANDLE handle, DWORD flags) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if ((flags & ~kPurgeFlags) != 0) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    if (flags & PURGE_RXABORT) port->Abort(true, false);
    if (flags & PURGE_RXCLEAR) port->DropReceived();
    return TRUE;
}

BOOL Win32NetComm::ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    if (!port->lost) port->Pull(Clock::now());
    if (port->lost) {  // as a serial port that has gone
        port->lossReported = true;
        return Fail(ERROR_NETNAME_DELETED);
    }
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(port->queue.size());
    }
    return TRUE;
}

BOOL Win32NetComm::WaitCommEvent(HANDLE handle, DWORD* events, OVERLAPPED* overlapped) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!events || !overlapped || !overlapped->hEvent) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    if (port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
    Port::Io io{Port::Kind::Wait, overlapped, nullptr, 0};
    io.eventsOut = events;
    DWORD error = 0;
    if (port->Finished(io, Clock::now(), error)) {
        port->Complete(io, error);
        return error == 0 ? TRUE : Fail(error);
    }
    ::ResetEvent(overlapped->hEvent);
    overlapped->Internal = STATUS_PENDING;
    port->ios.push_back(io);
    return Fail(ERROR_IO_PENDING);
}

BOOL Win32NetComm::ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!buffer || !overlapped || !overlapped->hEvent) return Fail(ERROR_INVALID_PARAMETER);
    if (read) *read = 0;
    const std::lock_guard lock(port->mutex);
    if (!port->Reconnect()) return FALSE;
    const auto now = Clock::now();
    Port::Io io{Port::Kind::Read, overlapped, static_cast<std::uint8_t*>(buffer), toRead};
    const COMMTIMEOUTS& t = port->timeouts;
    if (const auto ms = comm_timeouts::TotalMs(t.ReadTotalTimeoutMultiplier,
                                               t.ReadTotalTimeoutConstant, toRead))
        io.deadline = now + Ms(*ms);
    port->ios.push_back(io);
    port->Pull(now);
    Port::Io& started = port->ios.back();
    DWORD error = 0;
    if (port->Finished(started, now, error)) {
        port->Complete(started, error);
        const DWORD done = started.done;
        port->ios.pop_back();
        if (error != 0) return Fail(error);
        if (read) *read = done;
        return TRUE;
    }
    ::ResetEvent(overlapped->hEvent);
    overlapped->Internal = STATUS_PENDING;
    ::SetEvent(port->wake);
    return Fail(ERROR_IO_PENDING);
}

BOOL Win32NetComm::WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if ((!buffer && toWrite > 0) || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (written) *written = 0;
    const std::lock_guard lock(port->mutex);
    if (!port->Reconnect()) return FALSE;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    telnet::Bytes out;
    if (port->telnet)
        telnet::Codec::Escape(bytes, toWrite, out);
    else
        out.assign(bytes, bytes + toWrite);
    if (!port->SendRaw(out)) {
        ::SetEvent(port->wake);
        return Fail(ERROR_NETNAME_DELETED);
    }
    port->seen |= EV_TXEMPTY & port->mask;
    overlapped->Internal = 0;
    overlapped->InternalHigh = toWrite;
    if (overlapped->hEvent) ::SetEvent(overlapped->hEvent);
    ::SetEvent(port->wake);
    if (written) *written = toWrite;
    return TRUE;
}

BOOL Win32NetComm::GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped,
                                       DWORD* transferred, BOOL wait) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
    for (;;) {
        {
            const std::lock_guard lock(port->mutex);
            const bool pending =
                std::any_of(port->ios.begin(), port->ios.end(),
                            [&](const Port::Io& io) { return io.overlapped == overlapped; });
            if (!pending) break;
            if (!wait || !overlapped->hEvent) return Fail(ERROR_IO_INCOMPLETE);
        }
        ::WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
    return TRUE;
}

BOOL Win32NetComm::CancelIo(HANDLE handle) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    port->Abort(true, true);
    return TRUE;
}

BOOL Win32NetComm::CloseHandle(HANDLE handle) {
    std::shared_ptr<Port> port;
    {
        const std::lock_guard lock(mutex);
        const auto it = ports.find(handle);
        if (it == ports.end()) return Fail(ERROR_INVALID_HANDLE);
        port = it->second;
        ports.erase(it);
    }
    {
        const std::lock_guard lock(port->mutex);
        port->stopping = true;
        port->Abort(true, true);
    }
    ::SetEvent(port->wake);
    if (port->reader.joinable()) port->reader.join();
    return TRUE;
}
