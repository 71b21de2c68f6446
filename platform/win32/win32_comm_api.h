// CommApi over kernel32: every call forwarded as it is.
#pragma once

#include "platform/comm_api.h"

// Holds no data of its own; what is known about network ports lives in the source file, so all
// instances would share it. Methods that take a port or file handle first check whether it is a
// network port and go to Windows otherwise.
class Win32CommApi : public CommApi {
public:
    HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    // `outQueue` has no effect on a network port.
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
    // An overlapped read that ended by its time-outs returns TRUE with the bytes received,
    // possibly 0, on Wine as on Windows.
    BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override;
    BOOL CancelIo(HANDLE file) override;
    HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                        const char* name) override;
    BOOL SetEvent(HANDLE event) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    // Takes any handle made through this class, ports and events alike.
    BOOL CloseHandle(HANDLE object) override;
    // Per thread: ask before making another call that may overwrite it.
    DWORD GetLastError() override;
    DWORD GetTickCount() override;
    BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override;
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override;
    void Sleep(DWORD milliseconds) override;
};
