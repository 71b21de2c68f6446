// CommApi over termios, poll and ioctl, with Win32 comm semantics.
//
// Handles point at objects of this class (ports and events); CloseHandle frees them. A port
// opens exclusively ("\\.\COMn" or "COMn": the device named by TORVANE_COM<n>, else
// /dev/ttyS<n-1>; any other name as given; it must be a terminal). A second open of an open
// port fails with ERROR_ACCESS_DENIED. The line is raw; SetCommState takes the standard termios
// rates only (Linux has no 14400, 56000, 128000 or 256000: ERROR_INVALID_PARAMETER), 5 to 8
// data bits, parity none/odd/even/mark/space, one or two stop bits.
//
// Overlapped I/O is emulated without threads: what cannot complete at once reports
// ERROR_IO_PENDING and makes progress inside WaitForSingleObject and GetOverlappedResult, which
// poll the descriptors until the exact deadline (kept by a timerfd, which the thread's timer
// slack does not delay). Received bytes move into the port's own input queue (the SetupComm
// size) and from there into pending reads; a read completes under the port's COMMTIMEOUTS:
// at once for interval MAXDWORD without totals, else when the count has arrived, the total
// time-out (multiplier * count + constant, if either is set) has passed, or the interval
// time-out has passed after the last byte. A write completes when the kernel has taken all
// bytes and its output queue has drained (a pty never holds any). WaitCommEvent reports
// EV_RXCHAR, EV_RXFLAG and EV_TXEMPTY. A wait without limit on an event that no pending I/O
// can signal fails (WAIT_FAILED, ERROR_GEN_FAILURE) instead of blocking for ever. Named events
// are not supported. Not thread-safe: one thread uses it at a time.
//
// A port whose name maps to "tcp://HOST:PORT" (TORVANE_COM<n>) is a socket to a serial device
// server instead (posix_net_port.cpp), on the same engine:
// 1. CreateFileA connects within the port's ConnectTimeoutMs and fails with the connect's
//    reason (posix_net_link.h). The port has no modem lines and no kernel output queue:
//    EscapeCommFunction succeeds without effect, SetCommState keeps the DCB for GetCommState
//    (the gateway's line format is its own configuration), a write completes when the kernel
//    has taken its bytes. PurgeComm with PURGE_RXCLEAR drops what has arrived so far.
// 2. "rfc2217://HOST:PORT" speaks Telnet with COM-PORT-OPTION (telnet_codec.h): SetCommState
//    sends the rate, data size, parity and stop size and waits up to ConnectTimeoutMs for the
//    server to answer each with the same value (else ERROR_INVALID_PARAMETER, or ERROR_TIMEOUT,
//    traced); SETRTS/CLRRTS/SETDTR/CLRDTR send SET-CONTROL without waiting; data is escaped.
//    A reconnected port gets its greeting and line format again.
// 3. A connection that the peer closes, half-closes or resets is lost: pending and later I/O
//    and ClearCommError fail with ERROR_NETNAME_DELETED, as on a serial port that has gone.
//    The next ReadFile or WriteFile reconnects, at once the first time, then no sooner than
//    100, 200, 400, 800, then every 1000 ms; the handle stays the same.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/comm_api.h"
#include "platform/net/net_address.h"
#include "platform/net/telnet_codec.h"

class PosixCommApi : public CommApi {
public:
    PosixCommApi();
    ~PosixCommApi() override;
    PosixCommApi(const PosixCommApi&) = delete;
    PosixCommApi& operator=(const PosixCommApi&) = delete;

    // The device path (or network address) that a port name opens.
    static std::string DevicePath(const char* name);
    // 0 for "COM1" or "\\.\COM1"; -1 for a name that is no COM port.
    static int PortIndex(const char* name);

    HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL GetCommState(HANDLE port, DCB* dcb) override;
    BOOL SetCommState(HANDLE port, DCB* dcb) override;
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
    BOOL SetCommMask(HANDLE port, DWORD mask) override;
    BOOL GetCommMask(HANDLE port, DWORD* mask) override;
    BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    BOOL PurgeComm(HANDLE port, DWORD flags) override;
    BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override;
    BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                  OVERLAPPED* overlapped) override;
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                   OVERLAPPED* overlapped) override;
    BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override;
    BOOL CancelIo(HANDLE file) override;
    HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                        const char* name) override;
    BOOL SetEvent(HANDLE event) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    BOOL CloseHandle(HANDLE object) override;
    DWORD GetLastError() override;
    DWORD GetTickCount() override;
    void Sleep(DWORD milliseconds) override;

private:
    using Nanos = std::int64_t;
    enum class Kind { Read, Write, Wait };
    struct Io {
        Kind kind;
        OVERLAPPED* overlapped;
        std::uint8_t* buffer;        // read: where the bytes go
        const std::uint8_t* source;  // write: the bytes to send
        DWORD count;
        DWORD done = 0;
        DWORD error = 0;
        DWORD* eventsOut = nullptr;
        std::optional<Nanos> deadline{};  // total time-out
        Nanos lastByte = 0;               // for the interval time-out
        std::optional<Nanos> drainCheck{};
        telnet::Bytes encoded{};  // an RFC 2217 write: the escaped bytes that go out
        DWORD reported = 0;       // ... and the count that the caller gave
    };
    struct Port {
        int fd;
        DCB dcb;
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

        bool Lost() const { return remote && hungUp; }
        std::list<Io> ios;
        std::list<Io> spare;  // records of finished I/O, reused by the next Start
    };
    struct Event {
        bool manual;
        bool signalled;
    };
    enum class Outcome { Done, TimedOut, Never };

    BOOL Fail(DWORD code);
    BOOL FailErrno();
    Port* FindPort(HANDLE handle);
    Event* FindEvent(HANDLE handle);

    // Network ports (posix_net_port.cpp).
    HANDLE OpenRemote(const net::Address& address, int portIndex);
    // False with the reason set when a lost connection cannot be made again now.
    bool Reconnect(Port& port);
    void ClosePortFd(Port& port);
    // Reads and drops what the socket holds, and the input queue.
    void DropReceived(Port& port);
    // RFC 2217 (posix_rfc2217.cpp): the greeting of a new connection, the line format (waits
    // for the server's answers when `wait`), modem lines, and raw bytes out.
    bool Greet(Port& port);
    DWORD SendFormat(Port& port, const DCB& dcb, bool wait);
    DWORD SendControl(Port& port, DWORD function);
    bool SendRaw(Port& port, const telnet::Bytes& bytes);

    // Engine (posix_io.cpp).
    BOOL Start(Port& port, Io io, DWORD* countOut);
    void Pump(Port& port, Nanos now);
    void Pull(Port& port, Nanos now);
    void PushFrontWrite(Port& port, Nanos now);
    bool Finished(Port& port, Io& io, Nanos now);
    void Raise(Port& port, DWORD bits) { port.seen |= bits & port.mask; }
    void Complete(Io& io, DWORD code);
    void Abort(Port& port, bool reads, bool writes, bool waits);
    // Takes a finished I/O off the port's list; returns the next one.
    std::list<Io>::iterator Retire(Port& port, std::list<Io>::iterator io);
    Outcome RunUntil(const std::function<bool()>& done, std::optional<Nanos> deadline);
    // Sets the timerfd to fire at `at` (monotonic); false when there is no timerfd.
    bool ArmTimer(Nanos at);
    Io* FindIo(const OVERLAPPED* overlapped, Port** owner = nullptr);

    std::map<HANDLE, std::unique_ptr<Port>> ports;
    std::map<HANDLE, std::unique_ptr<Event>> events;
    int timerFd = -1;                // wakes RunUntil at its deadline
    std::vector<pollfd> pollFds;     // RunUntil's, kept to spare an allocation per wake
    std::vector<Port*> polledPorts;  // the port of each pollFds entry
};
