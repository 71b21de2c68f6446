// The state of one network port on Windows and the thread that reads its socket.
// win32_net_port.cpp: the connection, the reader and the queue; win32_net_reads.cpp: when
// pending I/O completes under COMMTIMEOUTS; win32_net_rfc2217.cpp: the COM-PORT-OPTION side.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/net/rfc2217_format.h"
#include "platform/net/telnet_codec.h"
#include "platform/win32/win32_net_comm.h"

namespace net {

// Sets the thread's last error; FALSE.
inline BOOL Fail(DWORD code) {
    ::SetLastError(code);
    return FALSE;
}

}  // namespace net

struct Win32NetComm::Port {
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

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

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port();

    // The connection and the queue (the caller holds `mutex` for all but Run).
    void Attach(SOCKET s);
    bool SendRaw(const telnet::Bytes& bytes);
    // Moves what the socket holds into the queue, and from there into pending reads.
    void Pull(Clock::time_point now);
    // The reader thread: pulls, completes what has finished, waits for the next event.
    void Run();
    // False with the last error set when a lost connection cannot be made again now; a loss
    // that no caller has seen yet is reported first.
    bool Reconnect();
    void DropReceived();

    // Pending I/O under the port's COMMTIMEOUTS.
    // Whether `io` is done now; `error` is its completion code.
    bool Finished(Io& io, Clock::time_point now, DWORD& error);
    void Complete(Io& io, DWORD error);
    // Completes what has finished; the time of the next deadline, if any.
    std::optional<Clock::time_point> Settle(Clock::time_point now);
    void Abort(bool reads, bool waits);

    // RFC 2217.
    bool Greet();
    // Sends the line format of `dcb` and waits for the server to take it; a Win32 code.
    DWORD SendFormat(const DCB& dcb, std::unique_lock<std::mutex>& lock);
    // SET-CONTROL for an EscapeCommFunction code; a Win32 code.
    DWORD SendControl(DWORD function);
};
