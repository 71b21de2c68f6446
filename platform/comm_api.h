// Every operating-system call of the serial subsystem, in Win32 vocabulary and semantics.
#pragma once

#include "platform/win32_types.h"

// OVERLAPPED.Internal while its I/O is pending (STATUS_PENDING).
inline constexpr ULONG_PTR kIoPending = 0x103;

class CommApi {
public:
    virtual ~CommApi() = default;

    virtual HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL GetCommState(HANDLE port, DCB* dcb) = 0;
    virtual BOOL SetCommState(HANDLE port, DCB* dcb) = 0;
    virtual BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL SetCommMask(HANDLE port, DWORD mask) = 0;
    virtual BOOL GetCommMask(HANDLE port, DWORD* mask) = 0;
    virtual BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped) = 0;
    virtual BOOL EscapeCommFunction(HANDLE port, DWORD function) = 0;
    virtual BOOL PurgeComm(HANDLE port, DWORD flags) = 0;
    virtual BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) = 0;
    virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                          OVERLAPPED* overlapped) = 0;
    virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                           OVERLAPPED* overlapped) = 0;
    virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                     BOOL wait) = 0;
    virtual BOOL CancelIo(HANDLE file) = 0;
    virtual HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                                const char* name) = 0;
    virtual BOOL SetEvent(HANDLE event) = 0;
    virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) = 0;
    virtual BOOL CloseHandle(HANDLE object) = 0;
    virtual DWORD GetLastError() = 0;
    virtual DWORD GetTickCount() = 0;
    virtual BOOL QueryPerformanceCounter(LARGE_INTEGER* count) = 0;
    virtual BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
};

// The process-wide implementation over the real OS (Win32CommApi or PosixCommApi).
CommApi& SystemCommApi();
