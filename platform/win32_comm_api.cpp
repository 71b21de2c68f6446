/*
 * Passes serial-port, event and wait calls on to the Win32 functions of the same name and hands
 * back their results; GetOverlappedResult alone also translates an outcome. The class adds no
 * state of its own: error codes stay in the calling thread's last-error value, so a caller must
 * ask GetLastError straight after the call that failed. SystemCommApi supplies one shared
 * instance.
 */
#include "platform/win32_comm_api.h"

namespace {
constexpr ULONG_PTR kStatusTimeout = 0x102;
}

HANDLE Win32CommApi::CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile) {
    // The leading :: is needed here and below: without it the name would find this member again
    // and the call would recurse.
    return ::CreateFileA(name, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security),
                         disposition, flags, templateFile);
}

BOOL Win32CommApi::SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    return ::SetupComm(port, inQueue, outQueue);
}

BOOL Win32CommApi::GetCommState(HANDLE port, DCB* dcb) { return ::GetCommState(port, dcb); }

BOOL Win32CommApi::SetCommState(HANDLE port, DCB* dcb) { return ::SetCommState(port, dcb); }

BOOL Win32CommApi::GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    return ::GetCommTimeouts(port, timeouts);
}

BOOL Win32CommApi::SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    return ::SetCommTimeouts(port, timeouts);
}

BOOL Win32CommApi::SetCommMask(HANDLE port, DWORD mask) { return ::SetCommMask(port, mask); }

BOOL Win32CommApi::GetCommMask(HANDLE port, DWORD* mask) { return ::GetCommMask(port, mask); }

// With overlapped I/O the event bits can arrive after this call has returned, so `events` must
// stay valid until the operation has ended.
BOOL Win32CommApi::WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped) {
    return ::WaitCommEvent(port, events, overlapped);
}

BOOL Win32CommApi::EscapeCommFunction(HANDLE port, DWORD function) {
    return ::EscapeCommFunction(port, function);
}

BOOL Win32CommApi::PurgeComm(HANDLE port, DWORD flags) { return ::PurgeComm(port, flags); }

BOOL Win32CommApi::ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) {
    return ::ClearCommError(port, errors, stat);
}

BOOL Win32CommApi::ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped) {
    return ::ReadFile(file, buffer, toRead, read, overlapped);
}

BOOL Win32CommApi::WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped) {
    return ::WriteFile(file, buffer, toWrite, written, overlapped);
}

BOOL Win32CommApi::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                       BOOL wait) {
    if (::GetOverlappedResult(file, overlapped, transferred, wait)) return TRUE;
    // A read that ended by its COMMTIMEOUTS completes with STATUS_TIMEOUT, a success status:
    // Windows reports TRUE with the bytes that came, Wine reports ERROR_TIMEOUT.
    if (::GetLastError() != ERROR_TIMEOUT || overlapped->Internal != kStatusTimeout) return FALSE;
    // InternalHigh holds the byte count of the finished operation. With 5 bytes in before the
    // time-out, the caller gets TRUE and 5.
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    return TRUE;
}

BOOL Win32CommApi::CancelIo(HANDLE file) { return ::CancelIo(file); }

HANDLE Win32CommApi::CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                                  const char* name) {
    return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState,
                          name);
}

BOOL Win32CommApi::SetEvent(HANDLE event) { return ::SetEvent(event); }

DWORD Win32CommApi::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return ::WaitForSingleObject(object, milliseconds);
}

BOOL Win32CommApi::CloseHandle(HANDLE object) { return ::CloseHandle(object); }

DWORD Win32CommApi::GetLastError() { return ::GetLastError(); }

// The count wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the right
// span: 0x10 - 0xFFFFFFF0 is 0x20, so 32 ms.
DWORD Win32CommApi::GetTickCount() { return ::GetTickCount(); }

void Win32CommApi::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

CommApi& SystemCommApi() {
    // Built at the first call. PortRegistry compares CommApi addresses, so ports that use this
    // default can find each other's leases because they get the same object.
    static Win32CommApi api;
    return api;
}
