#include "platform/monotonic_clock.h"
#include "platform/posix/posix_comm_api.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/posix_termios.h"

namespace {

thread_local DWORD lastError = 0;

constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kSetXoff = 1;
constexpr DWORD kSetXon = 2;
constexpr DWORD kResetDev = 7;
constexpr DWORD kSetBreak = 8;
constexpr DWORD kClearBreak = 9;

}  // namespace

PosixCommApi::PosixCommApi()
    : timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

PosixCommApi::~PosixCommApi() {
    for (auto& [handle, port] : ports) ClosePortFd(*port);
    if (timerFd >= 0) ::close(timerFd);
}

BOOL PosixCommApi::Fail(DWORD code) {
    lastError = code;
    return FALSE;
}

BOOL PosixCommApi::FailErrno() { return Fail(PosixTermios::FromErrno(errno)); }

PosixCommApi::Port* PosixCommApi::FindPort(HANDLE handle) {
    auto it = ports.find(handle);
    if (it != ports.end()) return it->second.get();
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
}

PosixCommApi::Event* PosixCommApi::FindEvent(HANDLE handle) {
    auto it = events.find(handle);
    if (it != events.end()) return it->second.get();
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
}

HANDLE PosixCommApi::CreateFileA(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    const std::string path = DevicePath(name);
    if (net::IsNetworkName(path)) {
        const auto address = net::ParseAddress(path);
        if (address) return OpenRemote(*address, PortIndex(name));
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (path.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailErrno();
        return INVALID_HANDLE_VALUE;
    }
    if (!isatty(fd)) {
        ::close(fd);
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Held by this open file description: a second open of the same port is refused.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ioctl(fd, TIOCEXCL);
    auto port = std::make_unique<Port>();
    port->fd = fd;
    if (!PosixTermios::MakeRaw(fd)) {
        FailErrno();
        ClosePortFd(*port);
        return INVALID_HANDLE_VALUE;
    }
    port->dcb = PosixTermios::Describe(fd);
    tcflush(fd, TCIOFLUSH);
    const HANDLE handle = port.get();
    ports.emplace(handle, std::move(port));
    return handle;
}

BOOL PosixCommApi::SetupComm(HANDLE handle, DWORD inQueue, DWORD) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (inQueue != 0) port->capacity = inQueue;
    return TRUE;
}

BOOL PosixCommApi::GetCommState(HANDLE handle, DCB* dcb) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    *dcb = port->dcb;
    return TRUE;
}

BOOL PosixCommApi::SetCommState(HANDLE handle, DCB* dcb) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    if (port->remote) {
        if (port->telnet && !port->Lost())
            if (const DWORD code = SendFormat(*port, *dcb, true)) return Fail(code);
        port->dcb = *dcb;
        port->dcb.DCBlength = sizeof(DCB);
        return TRUE;
    }
    if (const DWORD code = PosixTermios::Apply(port->fd, *dcb)) return Fail(code);
    port->dcb = *dcb;
    port->dcb.DCBlength = sizeof(DCB);
    // Lines that the control modes hold steady; a pty has none, which is harmless.
    PosixTermios::SetModemLine(port->fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    PosixTermios::SetModemLine(
        port->fd, TIOCM_RTS,
        dcb->fRtsControl == RTS_CONTROL_ENABLE || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE);
    return TRUE;
}

BOOL PosixCommApi::GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL PosixCommApi::SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL PosixCommApi::SetCommMask(HANDLE handle, DWORD mask) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    port->mask = mask;
    port->seen = 0;
    for (auto it = port->ios.begin(); it != port->ios.end();) {
        if (it->kind != Kind::Wait) {
            ++it;
            continue;
        }
        *it->eventsOut = 0;
        Complete(*it, 0);
        it = Retire(*port, it);
    }
    return TRUE;
}

BOOL PosixCommApi::GetCommMask(HANDLE handle, DWORD* mask) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    *mask = port->mask;
    return TRUE;
}

BOOL PosixCommApi::WaitCommEvent(HANDLE handle, DWORD* eventsOut, OVERLAPPED* overlapped) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!eventsOut || port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
    for (const Io& io : port->ios)
        if (io.kind == Kind::Wait) return Fail(ERROR_INVALID_PARAMETER);
    return Start(*port, Io{Kind::Wait, overlapped, nullptr, nullptr, 0, 0, 0, eventsOut}, nullptr);
}

BOOL PosixCommApi::EscapeCommFunction(HANDLE handle, DWORD function) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (port->remote) {
        if (function < kSetXoff || function > kClearBreak) return Fail(ERROR_INVALID_PARAMETER);
        if (const DWORD code = port->telnet ? SendControl(*port, function) : 0) return Fail(code);
        return TRUE;
    }
    DWORD code = 0;
    switch (function) {
        case SETRTS:
            code = PosixTermios::SetModemLine(port->fd, TIOCM_RTS, true);
            break;
        case CLRRTS:
            code = PosixTermios::SetModemLine(port->fd, TIOCM_RTS, false);
            break;
        case SETDTR:
            code = PosixTermios::SetModemLine(port->fd, TIOCM_DTR, true);
            break;
        case CLRDTR:
            code = PosixTermios::SetModemLine(port->fd, TIOCM_DTR, false);
            break;
        case kSetXoff:
            if (tcflow(port->fd, TCOOFF) != 0) return FailErrno();
            break;
        case kSetXon:
            if (tcflow(port->fd, TCOON) != 0) return FailErrno();
            break;
        case kSetBreak:
            if (ioctl(port->fd, TIOCSBRK) != 0) return FailErrno();
            break;
        case kClearBreak:
            if (ioctl(port->fd, TIOCCBRK) != 0) return FailErrno();
            break;
        case kResetDev:
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
    return code == 0 ? TRUE : Fail(code);
}

BOOL PosixCommApi::PurgeComm(HANDLE handle, DWORD flags) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (flags & ~kPurgeFlags) return Fail(ERROR_INVALID_PARAMETER);
    Abort(*port, flags & PURGE_RXABORT, flags & PURGE_TXABORT, false);
    if (port->remote) {
        if (flags & PURGE_RXCLEAR) DropReceived(*port);
        return TRUE;
    }
    if (flags & PURGE_TXCLEAR) tcflush(port->fd, TCOFLUSH);
    if (flags & PURGE_RXCLEAR) {
        tcflush(port->fd, TCIFLUSH);
        port->queue.clear();
    }
    return TRUE;
}

BOOL PosixCommApi::ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    Pump(*port, MonotonicNanos());
    if (port->Lost()) return Fail(ERROR_NETNAME_DELETED);  // as a serial port that has gone
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        int kernelIn = 0;
        int kernelOut = 0;
        if (port->Lost() || ioctl(port->fd, FIONREAD, &kernelIn) != 0) kernelIn = 0;
        if (port->remote || ioctl(port->fd, TIOCOUTQ, &kernelOut) != 0) kernelOut = 0;
        stat->cbInQue = static_cast<DWORD>(port->queue.size()) + static_cast<DWORD>(kernelIn);
        stat->cbOutQue = static_cast<DWORD>(kernelOut);
        for (const Io& io : port->ios)
            if (io.kind == Kind::Write) stat->cbOutQue += io.count - io.done;
    }
    return TRUE;
}

BOOL PosixCommApi::ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!buffer && toRead != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (port->Lost() && !Reconnect(*port)) return FALSE;
    return Start(*port,
                 Io{Kind::Read, overlapped, static_cast<std::uint8_t*>(buffer), nullptr, toRead},
                 read);
}

BOOL PosixCommApi::WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!buffer && toWrite != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (port->Lost() && !Reconnect(*port)) return FALSE;
    Io io{Kind::Write, overlapped, nullptr, static_cast<const std::uint8_t*>(buffer), toWrite};
    if (port->telnet) {
        telnet::Codec::Escape(io.source, toWrite, io.encoded);
        io.reported = toWrite;
        io.count = static_cast<DWORD>(io.encoded.size());
    }
    return Start(*port, std::move(io), written);
}

BOOL PosixCommApi::GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred,
                                       BOOL wait) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (FindIo(overlapped)) Pump(*port, MonotonicNanos());
    if (FindIo(overlapped)) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        if (RunUntil([&] { return FindIo(overlapped) == nullptr; }, std::nullopt) == Outcome::Never)
            return Fail(ERROR_GEN_FAILURE);
    }
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
    return TRUE;
}

BOOL PosixCommApi::CancelIo(HANDLE handle) {
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    Abort(*port, true, true, true);
    return TRUE;
}

HANDLE PosixCommApi::CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
    if (name && *name) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto event = std::make_unique<Event>(Event{manualReset != FALSE, initialState != FALSE});
    const HANDLE handle = event.get();
    events.emplace(handle, std::move(event));
    return handle;
}

BOOL PosixCommApi::SetEvent(HANDLE handle) {
    Event* event = FindEvent(handle);
    if (!event) return FALSE;
    event->signalled = true;
    return TRUE;
}

DWORD PosixCommApi::WaitForSingleObject(HANDLE handle, DWORD ms) {
    Event* event = FindEvent(handle);
    if (!event) return WAIT_FAILED;
    std::optional<Nanos> deadline;
    if (ms != INFINITE) deadline = MonotonicNanos() + std::int64_t{ms} * 1'000'000;
    switch (RunUntil([&] { return event->signalled; }, deadline)) {
        case Outcome::Done:
            if (!event->manual) event->signalled = false;
            return WAIT_OBJECT_0;
        case Outcome::TimedOut:
            return WAIT_TIMEOUT;
        case Outcome::Never:
            break;
    }
    lastError = ERROR_GEN_FAILURE;
    return WAIT_FAILED;
}

BOOL PosixCommApi::CloseHandle(HANDLE handle) {
    if (events.erase(handle) != 0) return TRUE;
    Port* port = FindPort(handle);
    if (!port) return FALSE;
    Abort(*port, true, true, true);
    ClosePortFd(*port);
    ports.erase(handle);
    return TRUE;
}

DWORD PosixCommApi::GetLastError() { return lastError; }

DWORD PosixCommApi::GetTickCount() { return static_cast<DWORD>(MonotonicNanos() / 1'000'000); }

void PosixCommApi::Sleep(DWORD ms) {
    // Pending I/O keeps moving while the caller sleeps, as it does in a driver.
    if (ms == INFINITE) {
        RunUntil([] { return false; }, std::nullopt);
        return;
    }
    RunUntil([] { return false; }, MonotonicNanos() + std::int64_t{ms} * 1'000'000);
}

CommApi& SystemCommApi() {
    static PosixCommApi api;
    return api;
}
