// Ports mapped to a serial device server on Windows: the comm calls of such a port, over Winsock.
//
// 1. Open connects within the port's ConnectTimeoutMs (net_lookup.h) with TCP_NODELAY and
//    keep-alive, and fails with the connect's reason. The handle is an event object of its
//    own, so it never equals a handle of the system. Nothing here listens.
// 2. A thread per port reads the socket into the port's input queue (the SetupComm size) and
//    completes pending reads under the port's COMMTIMEOUTS: at once for interval MAXDWORD
//    without totals, else when the count has arrived, the total time-out has passed, or the
//    interval time-out has passed after the last byte. Completion sets the OVERLAPPED's
//    Internal (a Win32 code), InternalHigh (the count) and its event, as the system does.
//    A write completes when the socket has taken every byte. WaitCommEvent reports EV_RXCHAR,
//    EV_RXFLAG and EV_TXEMPTY.
// 3. PurgeComm with PURGE_RXCLEAR drops what has arrived so far; PURGE_RXABORT/TXABORT and
//    CancelIo end pending I/O with ERROR_OPERATION_ABORTED; ClearCommError reports the queue.
// 4. "rfc2217://" ports speak Telnet with COM-PORT-OPTION (rfc2217_format.h): SetCommState
//    sends the line format and waits up to ConnectTimeoutMs for the answers; SETRTS/CLRRTS/
//    SETDTR/CLRDTR send SET-CONTROL; data is escaped. Raw ports keep the DCB for GetCommState.
// 5. A connection that the peer closes, half-closes or resets is lost: pending and later I/O
//    and ClearCommError fail with ERROR_NETNAME_DELETED, as on a serial port that has gone.
//    Once a caller has seen that, the next ReadFile or WriteFile reconnects, at once the first
//    time, then no sooner than 100, 200, 400, 800, then every 1000 ms; the handle stays the same.
// Failures set the thread's last error.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/net_address.h"

class Win32NetComm {
public:
    // Lives as long as the process: a library's unload must not wait for the readers.
    Win32NetComm();
    Win32NetComm(const Win32NetComm&) = delete;
    Win32NetComm& operator=(const Win32NetComm&) = delete;

    // The network address that COM port `name` is mapped to, if any; `portIndex` is set.
    static std::optional<std::string> Mapping(const char* name, int& portIndex);

    HANDLE Open(const std::string& mapping, int portIndex);
    bool Owns(HANDLE handle);

    BOOL SetupComm(HANDLE port, DWORD inQueue);
    BOOL GetCommState(HANDLE port, DCB* dcb);
    BOOL SetCommState(HANDLE port, DCB* dcb);
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
    BOOL SetCommMask(HANDLE port, DWORD mask);
    BOOL GetCommMask(HANDLE port, DWORD* mask);
    BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped);
    BOOL EscapeCommFunction(HANDLE port, DWORD function);
    BOOL PurgeComm(HANDLE port, DWORD flags);
    BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat);
    BOOL ReadFile(HANDLE port, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
    BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                   OVERLAPPED* overlapped);
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
    BOOL CancelIo(HANDLE port);
    BOOL CloseHandle(HANDLE port);

    struct Port;  // win32_net_port.h

private:
    std::shared_ptr<Port> Find(HANDLE handle);

    std::mutex mutex;  // guards `ports`
    std::map<HANDLE, std::shared_ptr<Port>> ports;
    bool started = false;  // WSAStartup succeeded
};
