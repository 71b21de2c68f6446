/*
 * Routes serial-port calls either to the Win32 API or to the network ports of Win32NetComm.
 * CreateFileA decides by the port name; later calls decide by the handle, asking through Net
 * whether the network side owns it. Events, waits, clocks and sleeping go straight to Windows for
 * both kinds of port. The one result reworked here is that of an overlapped read that ended by its
 * time-outs.
 */
#include "platform/win32/win32_comm_api.h"

#include <atomic>

#include "platform/win32/win32_net_comm.h"

namespace {
// Compared with OVERLAPPED::Internal, where Windows keeps the status of the request.
constexpr ULONG_PTR kStatusTimeout = 0x102;

// Null until a network port is first opened, so until then Net costs a single load and every
// handle goes to Windows.
std::atomic<Win32NetComm*> netPorts{nullptr};

// Made by the first open of a network port, never freed.
Win32NetComm& NetPorts() {
    // A local static is initialised once even if two threads open their first network port
    // together. Since the object is never destroyed, calls made during program exit still find it.
    static Win32NetComm* const made = new Win32NetComm;
    // Stored before Open can hand out a handle, so Net recognises a network handle from its first
    // use. Later calls store the same pointer again.
    netPorts = made;
    return *made;
}

// The network ports when `handle` is one of them.
Win32NetComm* Net(HANDLE handle) {
    Win32NetComm* const ports = netPorts.load();
    return ports && ports->Owns(handle) ? ports : nullptr;
}
}  // namespace

HANDLE Win32CommApi::CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile) {
    int portIndex = -1;
    // A name with a network mapping never reaches Windows; access, sharing, security and flags are
    // then not passed on.
    if (const auto mapping = Win32NetComm::Mapping(name, portIndex))
        return NetPorts().Open(*mapping, portIndex);
    return ::CreateFileA(name, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security),
                         disposition, flags, templateFile);
}

BOOL Win32CommApi::SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    // The network side is given the input queue size only.
    if (auto* net = Net(port)) return net->SetupComm(port, inQueue);
    return ::SetupComm(port, inQueue, outQueue);
}

BOOL Win32CommApi::GetCommState(HANDLE port, DCB* dcb) {
    if (auto* net = Net(port)) return net->GetCommState(port, dcb);
    return ::GetCommState(port, dcb);
}

BOOL Win32CommApi::SetCommState(HANDLE port, DCB* dcb) {
    if (auto* net = Net(port)) return net->SetCommState(port, dcb);
    return ::SetCommState(port, dcb);
}

BOOL Win32CommApi::GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    if (auto* net = Net(port)) return net->GetCommTimeouts(port, timeouts);
    return ::GetCommTimeouts(port, timeouts);
}

BOOL Win32CommApi::SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    if (auto* net = Net(port)) return net->SetCommTimeouts(port, timeouts);
    return ::SetCommTimeouts(port, timeouts);
}

BOOL Win32CommApi::SetCommMask(HANDLE port, DWORD mask) {
    if (auto* net = Net(port)) return net->SetCommMask(port, mask);
    return ::SetCommMask(port, mask);
}

BOOL Win32CommApi::GetCommMask(HANDLE port, DWORD* mask) {
    if (auto* net = Net(port)) return net->GetCommMask(port, mask);
    return ::GetCommMask(port, mask);
}

BOOL Win32CommApi::WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped) {
    if (auto* net = Net(port)) return net->WaitCommEvent(port, events, overlapped);
    return ::WaitCommEvent(port, events, overlapped);
}

BOOL Win32CommApi::EscapeCommFunction(HANDLE port, DWORD function) {
    if (auto* net = Net(port)) return net->EscapeCommFunction(port, function);
    return ::EscapeCommFunction(port, function);
}

BOOL Win32CommApi::PurgeComm(HANDLE port, DWORD flags) {
    if (auto* net = Net(port)) return net->PurgeComm(port, flags);
    return ::PurgeComm(port, flags);
}

BOOL Win32CommApi::ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) {
    if (auto* net = Net(port)) return net->ClearCommError(port, errors, stat);
    return ::ClearCommError(port, errors, stat);
}

BOOL Win32CommApi::ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped) {
    if (auto* net = Net(file)) return net->ReadFile(file, buffer, toRead, read, overlapped);
    return ::ReadFile(file, buffer, toRead, read, overlapped);
}

BOOL Win32CommApi::WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped) {
    if (auto* net = Net(file)) return net->WriteFile(file, buffer, toWrite, written, overlapped);
    return ::WriteFile(file, buffer, toWrite, written, overlapped);
}

BOOL Win32CommApi::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                       BOOL wait) {
    if (auto* net = Net(file)) return net->GetOverlappedResult(file, overlapped, transferred, wait);
    // Reached for handles of Windows' own; a plain success needs no further look.
    if (::GetOverlappedResult(file, overlapped, transferred, wait)) return TRUE;
    // A read that ended by its COMMTIMEOUTS completes with STATUS_TIMEOUT, a success status:
    // Windows reports TRUE with the bytes that came, Wine reports ERROR_TIMEOUT.
    if (::GetLastError() != ERROR_TIMEOUT || overlapped->Internal != kStatusTimeout) return FALSE;
    // InternalHigh holds the byte count. A read of 8 bytes that timed out after 5 gives TRUE and 5
    // here, so callers see a short read rather than a failure.
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    return TRUE;
}

BOOL Win32CommApi::CancelIo(HANDLE file) {
    if (auto* net = Net(file)) return net->CancelIo(file);
    return ::CancelIo(file);
}

HANDLE Win32CommApi::CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                                  const char* name) {
    // Events are real kernel objects for network ports too, which is why SetEvent and
    // WaitForSingleObject need no routing.
    return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState,
                          name);
}

BOOL Win32CommApi::SetEvent(HANDLE event) { return ::SetEvent(event); }

DWORD Win32CommApi::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return ::WaitForSingleObject(object, milliseconds);
}

BOOL Win32CommApi::CloseHandle(HANDLE object) {
    // Also receives events and other handles; those that the network side does not own are closed
    // by Windows.
    if (auto* net = Net(object)) return net->CloseHandle(object);
    return ::CloseHandle(object);
}

// Reads the calling thread's last-error value, so it is meaningful only right after the failed
// call and on the same thread.
DWORD Win32CommApi::GetLastError() { return ::GetLastError(); }

DWORD Win32CommApi::GetTickCount() { return ::GetTickCount(); }

BOOL Win32CommApi::QueryPerformanceCounter(LARGE_INTEGER* count) {
    return ::QueryPerformanceCounter(count);
}

BOOL Win32CommApi::QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    return ::QueryPerformanceFrequency(frequency);
}

void Win32CommApi::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

CommApi& SystemCommApi() {
    // One instance for the whole program, made on first use. The class has no data members, so
    // sharing it between threads adds no state to guard.
    static Win32CommApi api;
    return api;
}
