// One open port of PosixCommApi and the engine that moves its pending overlapped I/O forward.
//
// 1. Each port has an engine of its own: a wait runs only its own port's I/O, on the calling
//    thread, and polls only its own descriptor, so threads that drive different ports never
//    touch each other's state. Calls on one port must not overlap.
// 2. Received bytes move into the port's input queue (the SetupComm size) and from there into
//    pending reads, whenever a call on the port or a wait on one of its events runs the engine;
//    in between they wait in the kernel.
// 3. A read completes under the port's COMMTIMEOUTS: at once for interval MAXDWORD without
//    totals, else when the count has arrived, the total time-out (multiplier * count +
//    constant, if either is set) has passed, or the interval time-out has passed after the
//    last byte. A write completes when the kernel has taken all bytes and its output queue has
//    drained (a pty never holds any; a socket has no such queue).
// 4. A completed I/O sets its OVERLAPPED (Internal: the Win32 code, InternalHigh: the count) and
//    signals its event.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "platform/net/net_address.h"
#include "platform/net/telnet_codec.h"
#include "platform/win32_types.h"

class PosixPort;

struct PosixEvent {
    PosixEvent(bool manualReset, bool initialState) : manual(manualReset), signalled(initialState) {}

    bool manual;
    bool signalled;
    std::atomic<PosixPort*> source{nullptr};  // the port whose I/O last took this event
};

class PosixPort {
public:
    using Nanos = std::int64_t;
    enum class Kind { Read, Write, Wait };
    enum class Outcome { Done, TimedOut, Never };
    struct Io {
        Kind kind;
        OVERLAPPED* overlapped;
        std::uint8_t* buffer;        // read: where the bytes go
        const std::uint8_t* source;  // write: the bytes to send
        DWORD count;
        DWORD done = 0;
        DWORD error = 0;
        DWORD* eventsOut = nullptr;
        std::shared_ptr<PosixEvent> event{};  // signalled on completion
        std::optional<Nanos> deadline{};      // total time-out
        Nanos lastByte = 0;                   // for the interval time-out
        std::optional<Nanos> drainCheck{};
        telnet::Bytes encoded{};  // an RFC 2217 write: the escaped bytes that go out
        DWORD reported = 0;       // ... and the count that the caller gave
    };

    explicit PosixPort(int fd) : fd(fd) {}
    ~PosixPort();  // closes the descriptor
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    bool Lost() const { return remote && hungUp; }

    // Starts an I/O: 0 when it completed (the count in countOut), ERROR_IO_PENDING when it goes
    // on (overlapped only; a synchronous one is waited for), else the failure's code.
    DWORD Start(Io io, DWORD* countOut);
    // Moves I/O forward without waiting.
    void Pump(Nanos now);
    // Reads what the descriptor holds into the input queue and the pending reads.
    void Pull(Nanos now);
    // Completes pending reads, writes and waits, as chosen, with ERROR_OPERATION_ABORTED.
    void Abort(bool reads, bool writes, bool waits);
    // Completes a pending WaitCommEvent with no events (the mask changed).
    void EndWaits();
    void Raise(DWORD bits) { seen |= bits & mask; }
    bool Pending(const OVERLAPPED* overlapped) const;
    // The bytes of pending writes not yet taken by the kernel.
    DWORD UnsentBytes() const;
    bool Waiting() const;  // a WaitCommEvent is pending
    // Runs this port's I/O until `done` holds, `deadline` passes, or nothing can end the wait.
    Outcome RunUntil(const std::function<bool()>& done, std::optional<Nanos> deadline);

    int fd;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    DWORD seen = 0;
    std::deque<std::uint8_t> queue;
    std::size_t capacity = 4096;
    bool hungUp = false;
    std::optional<net::Address> remote{};  // a network port
    DWORD connectTimeoutMs = 0;
    Nanos retryAt = 0;  // a lost connection: no reconnect before this time
    Nanos backoff = 0;
    std::unique_ptr<telnet::Codec> telnet{};  // an RFC 2217 port

private:
    void PushFrontWrite();
    bool Finished(Io& io, Nanos now);
    static void Complete(Io& io, DWORD code);
    // Takes a finished I/O off the list; returns the next one.
    std::list<Io>::iterator Retire(std::list<Io>::iterator io);
    // The descriptor and what it waits for; the earliest time an I/O may finish in `wake`.
    short Wanted(std::optional<Nanos>& wake) const;

    std::list<Io> ios;
    std::list<Io> spare;  // records of finished I/O, reused by the next Start
};
