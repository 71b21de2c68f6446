// CommApi over termios, poll and ioctl, with Win32 comm semantics.
//
// Handles point at objects of this class (ports and events); CloseHandle frees them. A port
// opens exclusively ("\\.\COMn" or "COMn": the device named by TORVANE_COM<n>, else
// /dev/ttyS<n-1>; any other name as given; it must be a terminal). A second open of an open
// port fails with ERROR_ACCESS_DENIED. The line is raw; SetCommState takes the standard termios
// rates only (Linux has no 14400, 56000, 128000 or 256000: ERROR_INVALID_PARAMETER), 5 to 8
// data bits, parity none/odd/even/mark/space, one or two stop bits.
//
// Overlapped I/O is emulated without threads, each port on an engine of its own (posix_port.h):
// what cannot complete at once reports ERROR_IO_PENDING and makes progress inside
// WaitForSingleObject and GetOverlappedResult, which run the I/O of that port only, until the
// exact deadline. WaitCommEvent reports EV_RXCHAR, EV_RXFLAG and EV_TXEMPTY. A wait without
// limit on an event that no pending I/O can signal fails (WAIT_FAILED, ERROR_GEN_FAILURE)
// instead of blocking for ever. Named events are not supported. Sleep only sleeps: pending I/O
// moves on at the next call on its port or wait on its event.
//
// Threads: calls on different ports (and their events) may run at once from different
// threads; calls on one port, or on an event while I/O of its port runs, must not overlap. The
// handle tables take a lock of their own for each look-up, never held while a call waits.
//
// A port whose name maps to "tcp://HOST:PORT" (TORVANE_COM<n>) is a socket to a serial device
// server instead (posix_net_port.h), on the same engine:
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

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/comm_api.h"
#include "platform/posix/posix_port.h"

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
    BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override;
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override;
    void Sleep(DWORD milliseconds) override;

private:
    BOOL Fail(DWORD code);
    BOOL FailErrno();
    BOOL FailOr(DWORD code) { return code == 0 ? TRUE : Fail(code); }
    PosixPort* FindPort(HANDLE handle);
    std::shared_ptr<PosixEvent> FindEvent(HANDLE handle);
    HANDLE Install(std::unique_ptr<PosixPort> port);
    BOOL Start(PosixPort& port, PosixPort::Io io, DWORD* countOut);
    // A wait on an event that no I/O can signal: until the deadline, or never.
    static PosixPort::Outcome Idle(std::optional<PosixPort::Nanos> deadline);

    std::mutex tables;  // guards the two maps, never held while a call waits
    std::map<HANDLE, std::unique_ptr<PosixPort>> ports;
    std::map<HANDLE, std::shared_ptr<PosixEvent>> events;
};
