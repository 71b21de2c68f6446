/*
 * Carries out Win32 comm calls on ports that are either a terminal descriptor or a network socket.
 * A call looks its handle up, checks its arguments, then acts at once or passes an Io through
 * Start to the port's engine; result queries, waits and ClearCommError move pending I/O on. One
 * lock guards the look-ups in both tables and is released before I/O runs. A failing call leaves
 * its code in a per-thread slot for GetLastError, and success does not reset that slot.
 */
#include "platform/posix/posix_comm_api.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/monotonic_clock.h"
#include "platform/posix/posix_net_port.h"
#include "platform/posix/posix_rfc2217.h"
#include "platform/posix/posix_termios.h"
#include "platform/posix/posix_wait.h"

namespace {

// One slot per thread, so calls on different ports cannot overwrite each other's codes; the code
// must be read on the thread whose call failed.
thread_local DWORD lastError = 0;

constexpr std::int64_t kNanosPerMs = 1'000'000;
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kSetXoff = 1;
constexpr DWORD kSetXon = 2;
constexpr DWORD kResetDev = 7;
constexpr DWORD kSetBreak = 8;
constexpr DWORD kClearBreak = 9;

using Kind = PosixPort::Kind;
using Outcome = PosixPort::Outcome;

}  // namespace

PosixCommApi::PosixCommApi() = default;

PosixCommApi::~PosixCommApi() = default;

BOOL PosixCommApi::Fail(DWORD code) {
    lastError = code;
    return FALSE;
}

// Reads errno, so it has to come directly after the failing system call.
BOOL PosixCommApi::FailErrno() { return Fail(PosixTermios::FromErrno(errno)); }

// The pointer outlives the lock: it stays valid until CloseHandle takes the port out of the map,
// so a port must not be closed while another call on it runs.
PosixPort* PosixCommApi::FindPort(HANDLE handle) {
    {
        const std::lock_guard lock(tables);
        auto it = ports.find(handle);
        if (it != ports.end()) return it->second.get();
    }
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
}

// Hands out shared ownership, so an event closed in the meantime lives on for as long as a wait or
// an Io still holds it.
std::shared_ptr<PosixEvent> PosixCommApi::FindEvent(HANDLE handle) {
    {
        const std::lock_guard lock(tables);
        auto it = events.find(handle);
        if (it != events.end()) return it->second;
    }
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
}

HANDLE PosixCommApi::Install(std::unique_ptr<PosixPort> port) {
    // The handle is the object's own address, taken before the move empties the pointer. Live
    // ports and events have distinct addresses, so a handle cannot be found in both maps.
    const HANDLE handle = port.get();
    const std::lock_guard lock(tables);
    ports.emplace(handle, std::move(port));
    return handle;
}

BOOL PosixCommApi::Start(PosixPort& port, PosixPort::Io io, DWORD* countOut) {
    // An OVERLAPPED without an event is accepted; its completion is then seen through
    // GetOverlappedResult. An event handle that is not in the table fails here, before the port
    // has taken on the I/O.
    if (io.overlapped && io.overlapped->hEvent != nullptr) {
        io.event = FindEvent(io.overlapped->hEvent);
        if (!io.event) return FALSE;
    }
    return FailOr(port.Start(std::move(io), countOut));
}

HANDLE PosixCommApi::CreateFileA(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    const std::string path = DevicePath(name);
    if (net::IsNetworkName(path)) {
        const auto address = net::ParseAddress(path);
        // Stays the reported reason when the address does not parse, since OpenRemote is then not
        // called.
        DWORD error = ERROR_FILE_NOT_FOUND;
        auto port = address ? posix_net::OpenRemote(*address, PortIndex(name), error) : nullptr;
        if (port) return Install(std::move(port));
        Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    if (path.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier and later transfers from blocking;
    // O_NOCTTY keeps the device from becoming the controlling terminal; O_CLOEXEC keeps it out of
    // programs started later.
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
    // The flock above is advisory and stops only programs that ask for it; TIOCEXCL makes the
    // kernel refuse further opens by unprivileged processes. Its failure is tolerated.
    ioctl(fd, TIOCEXCL);
    auto port = std::make_unique<PosixPort>(fd);
    if (!PosixTermios::MakeRaw(fd)) {
        FailErrno();
        return INVALID_HANDLE_VALUE;
    }
    // Read after MakeRaw, so that GetCommState reports the raw line and not the settings found at
    // opening. The flush then discards bytes from before the change.
    port->dcb = PosixTermios::Describe(fd);
    tcflush(fd, TCIOFLUSH);
    return Install(std::move(port));
}

BOOL PosixCommApi::SetupComm(HANDLE handle, DWORD inQueue, DWORD) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    // An inQueue of 0 keeps the present capacity; the output size is not used.
    if (inQueue != 0) port->capacity = inQueue;
    return TRUE;
}

BOOL PosixCommApi::GetCommState(HANDLE handle, DCB* dcb) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    *dcb = port->dcb;
    return TRUE;
}

BOOL PosixCommApi::SetCommState(HANDLE handle, DCB* dcb) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    if (port->remote) {
        // While the connection is lost nothing is sent and the DCB is only stored. If SendFormat
        // fails, the stored DCB stays as it was.
        if (port->telnet && !port->Lost())
            if (const DWORD code = posix_rfc2217::SendFormat(*port, *dcb, true)) return Fail(code);
        port->dcb = *dcb;
        port->dcb.DCBlength = sizeof(DCB);
        return TRUE;
    }
    // Applied before it is stored, so after a refusal GetCommState still returns the last accepted
    // format.
    if (const DWORD code = PosixTermios::Apply(port->fd, *dcb)) return Fail(code);
    port->dcb = *dcb;
    port->dcb.DCBlength = sizeof(DCB);
    // Lines that the control modes hold steady; a pty has none, which is harmless.
    PosixTermios::SetModemLine(port->fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    // RTS is raised for the enable and handshake modes only, while DTR above is raised for each
    // mode but disable.
    PosixTermios::SetModemLine(
        port->fd, TIOCM_RTS,
        dcb->fRtsControl == RTS_CONTROL_ENABLE || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE);
    return TRUE;
}

BOOL PosixCommApi::GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL PosixCommApi::SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL PosixCommApi::SetCommMask(HANDLE handle, DWORD mask) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    port->mask = mask;
    // Events gathered under the old mask must not satisfy a wait made under the new one.
    port->seen = 0;
    port->EndWaits();
    return TRUE;
}

BOOL PosixCommApi::GetCommMask(HANDLE handle, DWORD* mask) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    *mask = port->mask;
    return TRUE;
}

BOOL PosixCommApi::WaitCommEvent(HANDLE handle, DWORD* eventsOut, OVERLAPPED* overlapped) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    // With an empty mask no event could complete the wait, so it is refused. The next check allows
    // one pending wait per port.
    if (!eventsOut || port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
    if (port->Waiting()) return Fail(ERROR_INVALID_PARAMETER);
    return Start(*port, PosixPort::Io{Kind::Wait, overlapped, nullptr, nullptr, 0, 0, 0, eventsOut},
                 nullptr);
}

BOOL PosixCommApi::EscapeCommFunction(HANDLE handle, DWORD function) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (port->remote) {
        // The function codes run from 1 to 9 without a gap, so a socket refuses 0 or 10 just as
        // the default case below does for a terminal.
        if (function < kSetXoff || function > kClearBreak) return Fail(ERROR_INVALID_PARAMETER);
        if (const DWORD code = port->telnet ? posix_rfc2217::SendControl(*port, function) : 0)
            return Fail(code);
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
            // TCOOFF suspends this side's own output, as if an XOFF had arrived; it sends no
            // character to the peer.
            if (tcflow(port->fd, TCOOFF) != 0) return FailErrno();
            break;
        case kSetXon:
            if (tcflow(port->fd, TCOON) != 0) return FailErrno();
            break;
        case kSetBreak:
            // The break lasts until kClearBreak ends it, unlike tcsendbreak, which ends by itself.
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
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (flags & ~kPurgeFlags) return Fail(ERROR_INVALID_PARAMETER);
    // Pending I/O is ended before the buffers are emptied; otherwise a pending write could fill
    // the output queue again after the flush.
    port->Abort(flags & PURGE_RXABORT, flags & PURGE_TXABORT, false);
    if (port->remote) {
        if (flags & PURGE_RXCLEAR) posix_net::DropReceived(*port);
        return TRUE;
    }
    if (flags & PURGE_TXCLEAR) tcflush(port->fd, TCOFLUSH);
    // Received bytes wait in two places, the kernel's buffer and the port's queue, so both are
    // emptied.
    if (flags & PURGE_RXCLEAR) {
        tcflush(port->fd, TCIFLUSH);
        port->queue.clear();
    }
    return TRUE;
}

BOOL PosixCommApi::ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    // Runs first so that the loss check and the counts below reflect what has happened up to now.
    port->Pump(MonotonicNanos());
    if (port->Lost()) return Fail(ERROR_NETNAME_DELETED);  // as a serial port that has gone
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        int kernelIn = 0;
        int kernelOut = 0;
        if (ioctl(port->fd, FIONREAD, &kernelIn) != 0) kernelIn = 0;
        if (port->remote || ioctl(port->fd, TIOCOUTQ, &kernelOut) != 0) kernelOut = 0;
        // Bytes already queued in the port and those still in the kernel add up: 10 and 5 are
        // reported as 15. A failed ioctl counts as 0.
        stat->cbInQue = static_cast<DWORD>(port->queue.size()) + static_cast<DWORD>(kernelIn);
        stat->cbOutQue = static_cast<DWORD>(kernelOut);
        stat->cbOutQue += port->UnsentBytes();
    }
    return TRUE;
}

BOOL PosixCommApi::ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!buffer && toRead != 0) return Fail(ERROR_INVALID_PARAMETER);
    // Reconnecting comes before Start, so the read begins on the new connection; if it fails, no
    // I/O is started.
    if (port->Lost())
        if (const DWORD code = posix_net::Reconnect(*port)) return Fail(code);
    return Start(
        *port,
        PosixPort::Io{Kind::Read, overlapped, static_cast<std::uint8_t*>(buffer), nullptr, toRead},
        read);
}

BOOL PosixCommApi::WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!buffer && toWrite != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (port->Lost())
        if (const DWORD code = posix_net::Reconnect(*port)) return Fail(code);
    PosixPort::Io io{Kind::Write, overlapped, nullptr, static_cast<const std::uint8_t*>(buffer),
                     toWrite};
    if (port->telnet) {
        // Escaping can lengthen the data up to twofold: FF 01 FF becomes FF FF 01 FF FF. Then
        // count is 5, the bytes to send, while reported stays 3, the bytes the caller handed over.
        telnet::Codec::Escape(io.source, toWrite, io.encoded);
        io.reported = toWrite;
        io.count = static_cast<DWORD>(io.encoded.size());
    }
    return Start(*port, std::move(io), written);
}

BOOL PosixCommApi::GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred,
                                       BOOL wait) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
    // One pass of the engine even without waiting, so a caller that merely polls still moves its
    // I/O forward.
    if (port->Pending(overlapped)) port->Pump(MonotonicNanos());
    if (port->Pending(overlapped)) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        if (port->RunUntil([&] { return !port->Pending(overlapped); }, std::nullopt) ==
            Outcome::Never)
            return Fail(ERROR_GEN_FAILURE);
    }
    // The count is stored before the status is looked at, so a failed or aborted transfer still
    // tells how far it got. Internal holds 0 or a Win32 error code, which goes to Fail as it is.
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
    return TRUE;
}

BOOL PosixCommApi::CancelIo(HANDLE handle) {
    PosixPort* port = FindPort(handle);
    if (!port) return FALSE;
    port->Abort(true, true, true);
    return TRUE;
}

HANDLE PosixCommApi::CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
    if (name && *name) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto event = std::make_shared<PosixEvent>(manualReset != FALSE, initialState != FALSE);
    const HANDLE handle = event.get();
    const std::lock_guard lock(tables);
    events.emplace(handle, std::move(event));
    return handle;
}

BOOL PosixCommApi::SetEvent(HANDLE handle) {
    const auto event = FindEvent(handle);
    if (!event) return FALSE;
    event->signalled = true;
    return TRUE;
}

DWORD PosixCommApi::WaitForSingleObject(HANDLE handle, DWORD ms) {
    const auto event = FindEvent(handle);
    if (!event) return WAIT_FAILED;
    std::optional<PosixPort::Nanos> deadline;
    // Computed in 64 bits: the longest finite wait, 4294967294 ms, is about 4.3e15 ns and far from
    // overflowing. INFINITE leaves the deadline empty.
    if (ms != INFINITE) deadline = MonotonicNanos() + std::int64_t{ms} * kNanosPerMs;
    PosixPort* source = event->source.load(std::memory_order_relaxed);
    const auto signalled = [&] { return event->signalled; };
    Outcome outcome = Outcome::Done;
    // An event that is already signalled returns at once without running port I/O. Otherwise the
    // port linked to the event runs until it is signalled; with no such port there is only the
    // deadline to wait for.
    if (!signalled()) outcome = source ? source->RunUntil(signalled, deadline) : Idle(deadline);
    switch (outcome) {
        case Outcome::Done:
            // A successful wait consumes an auto-reset event, so the next wait needs a new signal;
            // a manual one stays signalled.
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
    std::unique_ptr<PosixPort> port;
    {
        const std::lock_guard lock(tables);
        if (events.erase(handle) != 0) return TRUE;
        auto it = ports.find(handle);
        if (it == ports.end()) return Fail(ERROR_INVALID_HANDLE);
        // Taken out of the map under the lock but aborted only after its release, when other
        // threads can no longer look the handle up.
        port = std::move(it->second);
        ports.erase(it);
        for (auto& [eventHandle, event] : events) {
            PosixPort* expected = port.get();
            // Clears the link only where it still names this port, so an event since used by
            // another port keeps its own. A failed exchange overwrites expected, hence a fresh one
            // in each turn.
            event->source.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
        }
    }
    // Pending I/O is ended while the port still exists; it is destroyed on return.
    port->Abort(true, true, true);
    return TRUE;
}

PosixPort::Outcome PosixCommApi::Idle(std::optional<PosixPort::Nanos> deadline) {
    if (!deadline) return Outcome::Never;
    posix_wait::SleepUntil(*deadline);
    return Outcome::TimedOut;
}

DWORD PosixCommApi::GetLastError() { return lastError; }

// Wraps to 0 after 2^32 ms, about 49.7 days, so intervals must be taken as unsigned differences.
DWORD PosixCommApi::GetTickCount() { return static_cast<DWORD>(MonotonicNanos() / 1'000'000); }

BOOL PosixCommApi::QueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = MonotonicNanos();
    return TRUE;
}

BOOL PosixCommApi::QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    // Matches QueryPerformanceCounter, which counts nanoseconds: a difference of 2,000,000 is 2
    // ms.
    frequency->QuadPart = 1'000'000'000;
    return TRUE;
}

void PosixCommApi::Sleep(DWORD ms) {
    // Nothing could end an endless sleep: it returns at once, as a wait on nothing fails.
    if (ms != INFINITE) posix_wait::SleepUntil(MonotonicNanos() + std::int64_t{ms} * kNanosPerMs);
}

CommApi& SystemCommApi() {
    // Built on the first call, which the language makes thread-safe, and shared by later callers,
    // so handles are valid across them.
    static PosixCommApi api;
    return api;
}
