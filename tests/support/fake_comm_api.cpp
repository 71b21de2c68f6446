/*
 * Plays the Win32 serial, event, wait and time calls in memory, on a simulated clock in
 * milliseconds, so that a test decides what arrives, when, and which call fails. Nearly every call
 * first passes through Enter, which logs it and picks a planned fault; then the handle is looked
 * up, and only then does the call take effect. Handles live in two maps, ports and events, while
 * all ports share one line and one pair of RTS and DTR states. Waiting and sleeping move the clock
 * instead of blocking, and a wait that could never end is counted as a deadlock.
 */
#include "tests/support/fake_comm_api.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr DWORD kMaxDword = 0xFFFFFFFFu;
constexpr DWORD kRxOver = 0x1;

// MAXDWORD and INFINITE are the same number, 0xFFFFFFFF, so the caller says which name the log
// shows; 500 is logged as "500".
std::string Num(DWORD v, const char* allOnes = "MAXDWORD") {
    return v == kMaxDword ? allOnes : std::to_string(v);
}

std::string Hex(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

}  // namespace

FakeCommApi::FakeCommApi() = default;

void FakeCommApi::QueueReply(const ByteBuffer& bytes, DWORD delayMs) {
    line.QueueReply(Reply{.bytes = bytes, .delayMs = delayMs});
}

// Schedules the reply from the present moment and processes it at once, so that what is already
// due need not wait for the next call from the driver.
void FakeCommApi::Receive(const Reply& reply) {
    line.Schedule(now, reply);
    Process();
}

void FakeCommApi::Receive(const ByteBuffer& bytes, DWORD delayMs) {
    Receive(Reply{.bytes = bytes, .delayMs = delayMs});
}

// Faults planned for one call name queue up in order. The first `skip` calls pass, the next
// `times` fail with `code`; a negative `times` never runs out.
void FakeCommApi::Fail(const std::string& call, DWORD code, int times, int skip) {
    faults[call].push_back(Fault{skip, times, false, code});
}

void FakeCommApi::Hang(const std::string& call, int times, int skip) {
    faults[call].push_back(Fault{skip, times, true, 0});
}

// An empty list selects the whole log; otherwise entries are matched by exact call name and keep
// their order.
std::vector<std::string> FakeCommApi::Calls(std::initializer_list<std::string_view> only) const {
    std::vector<std::string> out;
    for (const Entry& e : log) {
        if (only.size() == 0 || std::find(only.begin(), only.end(), e.name) != only.end())
            out.push_back(e.Text());
    }
    return out;
}

// A null handle means the most recently opened port that is still open. If there is no such port,
// at() throws std::out_of_range.
DCB& FakeCommApi::Dcb(HANDLE port) { return ports.at(port ? port : LastPort()).dcb; }

COMMTIMEOUTS& FakeCommApi::Timeouts(HANDLE port) {
    return ports.at(port ? port : LastPort()).timeouts;
}

DWORD FakeCommApi::Mask(HANDLE port) { return ports.at(port ? port : LastPort()).mask; }

bool FakeCommApi::IsOpen(HANDLE handle) const {
    return ports.count(handle) != 0 || events.count(handle) != 0;
}

HANDLE FakeCommApi::LastPort() const { return openOrder.empty() ? nullptr : openOrder.back(); }

// Logs the call even when it is about to fail, then returns the fault that applies, if any. Only
// the first fault with calls left is considered, so a later one starts counting its skips when the
// earlier one is spent. With times 1 and skip 1, the first call takes skip to 0 and passes, the
// second takes times to 0 and fails, and the third passes.
std::optional<FakeCommApi::Fault> FakeCommApi::Enter(const char* name, std::string args) {
    log.push_back(Entry{Now(), name, std::move(args)});
    // Any logged call between two clock readings ends the run of back-to-back readings that
    // GetTickCount and QueryPerformanceCounter look for.
    lastWasTick = lastWasCounter = false;
    auto it = faults.find(name);
    if (it == faults.end()) return std::nullopt;
    for (Fault& f : it->second) {
        if (f.times == 0) continue;
        if (f.skip > 0) {
            --f.skip;
            return std::nullopt;
        }
        if (f.times > 0) --f.times;
        return f;
    }
    return std::nullopt;
}

BOOL FakeCommApi::Failed(DWORD code) {
    lastError = code;
    return FALSE;
}

// A handle that is neither a port nor an event counts as a stale use, which lets a test detect use
// after close. Null and a live event's handle also give nullptr, but are not counted.
FakeCommApi::Port* FakeCommApi::FindPort(HANDLE handle) {
    if (handle == nullptr) return nullptr;
    auto it = ports.find(handle);
    if (it != ports.end()) return &it->second;
    if (events.count(handle) == 0) ++staleUses;
    return nullptr;
}

FakeCommApi::Event* FakeCommApi::FindEvent(HANDLE handle) {
    if (handle == nullptr) return nullptr;
    auto it = events.find(handle);
    if (it != events.end()) return &it->second;
    if (ports.count(handle) == 0) ++staleUses;
    return nullptr;
}

// Sets the last error that Win32 gives for a bad handle, so callers just return FALSE.
FakeCommApi::Port* FakeCommApi::PortOrFail(HANDLE handle) {
    Port* port = FindPort(handle);
    if (port == nullptr) lastError = ERROR_INVALID_HANDLE;
    return port;
}

HANDLE FakeCommApi::CreateFileA(const char* name, DWORD access, DWORD shareMode, void*,
                                DWORD disposition, DWORD flags, HANDLE) {
    const std::string text = name ? name : "";
    auto fault = Enter("CreateFileA", text + "," + Hex(access) + "," + std::to_string(shareMode) +
                                          "," + std::to_string(disposition) + "," + Hex(flags));
    if (fault) {
        lastError = fault->code;
        return INVALID_HANDLE_VALUE;
    }
    if (text.empty()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // A serial port cannot be opened twice, whatever the share mode: a second open of the same
    // name fails until the first handle is closed.
    for (const auto& [handle, port] : ports) {
        if (port.name == text) {
            lastError = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
    }
    // A new port starts at 9600 baud with 8 data bits; the other fields keep the defaults of Port.
    Port port;
    port.name = text;
    port.dcb.DCBlength = sizeof(DCB);
    port.dcb.BaudRate = 9600;
    port.dcb.fBinary = 1;
    port.dcb.ByteSize = 8;
    port.dcb.XonChar = 0x11;
    port.dcb.XoffChar = 0x13;
    const HANDLE handle = NewHandle();
    ports.emplace(handle, port);
    openOrder.push_back(handle);
    // The line is shared, so each open puts its capacity back to 4096 and drops bytes left from
    // before.
    line.SetCapacity(4096);
    line.ClearQueue();
    return handle;
}

// Only the input size has an effect, as the capacity of the line; the output size is just logged.
BOOL FakeCommApi::SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    if (auto fault = Enter("SetupComm", std::to_string(inQueue) + "," + std::to_string(outQueue)))
        return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    line.SetCapacity(inQueue);
    return TRUE;
}

BOOL FakeCommApi::GetCommState(HANDLE h, DCB* dcb) {
    if (auto fault = Enter("GetCommState")) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!dcb) return Failed(ERROR_INVALID_PARAMETER);
    *dcb = port->dcb;
    return TRUE;
}

// The arguments are logged before they are checked, so a refused setting shows in the log too. A
// refusal leaves the port's DCB and the RTS and DTR states as they were.
BOOL FakeCommApi::SetCommState(HANDLE h, DCB* dcb) {
    std::string args;
    if (dcb)
        args = std::to_string(dcb->BaudRate) + "," + std::to_string(dcb->ByteSize) + "," +
               std::to_string(dcb->Parity) + "," + std::to_string(dcb->StopBits);
    if (auto fault = Enter("SetCommState", args)) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!dcb || dcb->BaudRate == 0 || dcb->BaudRate > 4000000 || dcb->ByteSize < 5 ||
        dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS)
        return Failed(ERROR_INVALID_PARAMETER);
    port->dcb = *dcb;
    // Handshake counts as raised for both signals, but RTS_CONTROL_TOGGLE leaves RTS low.
    rts = dcb->fRtsControl == RTS_CONTROL_ENABLE || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE;
    dtr = dcb->fDtrControl != DTR_CONTROL_DISABLE;
    return TRUE;
}

BOOL FakeCommApi::GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
    if (auto fault = Enter("GetCommTimeouts")) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!timeouts) return Failed(ERROR_INVALID_PARAMETER);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL FakeCommApi::SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
    std::string args;
    if (t)
        args = Num(t->ReadIntervalTimeout) + "," + Num(t->ReadTotalTimeoutMultiplier) + "," +
               Num(t->ReadTotalTimeoutConstant) + "," + Num(t->WriteTotalTimeoutMultiplier) + "," +
               Num(t->WriteTotalTimeoutConstant);
    if (auto fault = Enter("SetCommTimeouts", args)) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!t) return Failed(ERROR_INVALID_PARAMETER);
    port->timeouts = *t;
    return TRUE;
}

// As on Windows, a new mask ends a pending wait for comm events, which then reports an event mask
// of 0. Without this, a thread of control waiting on that event would never be woken.
BOOL FakeCommApi::SetCommMask(HANDLE h, DWORD mask) {
    if (auto fault = Enter("SetCommMask", Hex(mask))) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    port->mask = mask;
    port->seen = 0;
    for (auto it = ops.begin(); it != ops.end();) {
        if (it->kind == Kind::Wait && it->port == h) {
            *it->eventsOut = 0;
            // Complete takes the operation out of the list and returns the iterator to go on with,
            // so only the other branch advances.
            it = Complete(it, 0, 0);
        } else {
            ++it;
        }
    }
    return TRUE;
}

BOOL FakeCommApi::GetCommMask(HANDLE h, DWORD* mask) {
    if (auto fault = Enter("GetCommMask")) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!mask) return Failed(ERROR_INVALID_PARAMETER);
    *mask = port->mask;
    return TRUE;
}

BOOL FakeCommApi::EscapeCommFunction(HANDLE h, DWORD function) {
    if (auto fault = Enter("EscapeCommFunction", std::to_string(function)))
        return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    switch (function) {
        case SETRTS:
            rts = true;
            break;
        case CLRRTS:
            rts = false;
            break;
        case SETDTR:
            dtr = true;
            break;
        case CLRDTR:
            dtr = false;
            break;
        case 1:
        case 2:
        case 7:
        case 8:
        case 9:
            break;  // XOFF/XON, reset, break: no effect here
        default:
            return Failed(ERROR_INVALID_PARAMETER);
    }
    return TRUE;
}

// The abort flags end pending operations and PURGE_RXCLEAR empties the input queue; they act
// independently, so an abort alone keeps the bytes received.
BOOL FakeCommApi::PurgeComm(HANDLE h, DWORD flags) {
    if (auto fault = Enter("PurgeComm", Hex(flags))) return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    AbortOps(h, flags & PURGE_RXABORT, flags & PURGE_TXABORT, false);
    if (flags & PURGE_RXCLEAR) line.ClearQueue();
    return TRUE;
}

BOOL FakeCommApi::ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    if (auto fault = Enter("ClearCommError")) return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    // The overrun is taken from the line only when the caller passes a place for it.
    if (errors) *errors = line.TakeOverrun() ? kRxOver : 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = line.Available();
        // The output queue is the sum of the pending writes on this port: two of 8 bytes give 16.
        for (const Op& op : ops)
            if (op.kind == Kind::Write && op.port == h) stat->cbOutQue += op.count;
    }
    return TRUE;
}

HANDLE FakeCommApi::CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
    if (auto fault = Enter("CreateEventA", std::to_string(manualReset != FALSE) + "," +
                                               std::to_string(initialState != FALSE))) {
        lastError = fault->code;
        return nullptr;
    }
    const HANDLE handle = NewHandle();
    events.emplace(handle, Event{manualReset != FALSE, initialState != FALSE});
    return handle;
}

BOOL FakeCommApi::SetEvent(HANDLE h) {
    if (auto fault = Enter("SetEvent")) return Failed(fault->code);
    Event* event = FindEvent(h);
    if (!event) return Failed(ERROR_INVALID_HANDLE);
    event->signalled = true;
    return TRUE;
}

// Runs the simulated clock until the event is signalled or the limit is reached, so replies due in
// that time arrive during the wait.
DWORD FakeCommApi::WaitForSingleObject(HANDLE h, DWORD ms) {
    if (auto fault = Enter("WaitForSingleObject", Num(ms, "INFINITE"))) {
        lastError = fault->code;
        return WAIT_FAILED;
    }
    Event* event = FindEvent(h);
    if (!event) {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    std::optional<Time> limit;
    if (ms != INFINITE) limit = now + ms;
    // False means that the wait cannot end. Failing here and counting a deadlock lets the test
    // report it instead of hanging.
    if (!RunUntil([&] { return event->signalled; }, limit)) {
        ++deadlocks;
        lastError = ERROR_GEN_FAILURE;
        return WAIT_FAILED;
    }
    if (!event->signalled) return WAIT_TIMEOUT;
    // An auto-reset event is used up by the wait that it satisfies; a manual one stays signalled.
    if (!event->manual) event->signalled = false;
    return WAIT_OBJECT_0;
}

BOOL FakeCommApi::CloseHandle(HANDLE h) {
    // The kind is looked up before Enter because the log names it; an unknown handle is logged as
    // "?". A planned fault returns before anything is closed, so the handle stays open.
    const bool isPort = ports.count(h) != 0;
    const bool isEvent = events.count(h) != 0;
    if (auto fault = Enter("CloseHandle", isPort ? "port" : isEvent ? "event" : "?"))
        return Failed(fault->code);
    if (isEvent) {
        events.erase(h);
        return TRUE;
    }
    if (!PortOrFail(h)) return FALSE;
    // Pending operations must end while the port is still in the map; afterwards the port's record
    // is gone.
    AbortOps(h, true, true, true);
    ports.erase(h);
    openOrder.erase(std::find(openOrder.begin(), openOrder.end(), h));
    line.ClearQueue();
    rts = dtr = false;
    return TRUE;
}

// Logged like other calls, but a fault planned for it is ignored and the error value stays as it
// is.
DWORD FakeCommApi::GetLastError() {
    Enter("GetLastError");
    return lastError;
}

// A second reading in a row moves the clock by 1 ms, so a loop that only polls the tick count
// comes to its end. The flag is set after Enter, which clears it.
DWORD FakeCommApi::GetTickCount() {
    const bool busy = lastWasTick;
    if (busy) Advance(1);
    Enter("GetTickCount");
    lastWasTick = true;
    return Now();
}

// Not logged, so polling does not fill the log; a repeated reading moves the clock by 1 ms here as
// well.
BOOL FakeCommApi::QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (lastWasCounter) Advance(1);
    lastWasTick = false;
    lastWasCounter = true;
    // Matches the frequency of 1,000,000 counts per second: 25 ms on the clock reads as 25,000.
    count->QuadPart = static_cast<std::int64_t>(now) * 1000;
    return TRUE;
}

BOOL FakeCommApi::QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1'000'000;
    return TRUE;
}

// An endless sleep is counted as a deadlock and returns at once, with the clock unchanged.
void FakeCommApi::Sleep(DWORD ms) {
    Enter("Sleep", Num(ms, "INFINITE"));
    if (ms == INFINITE) {
        ++deadlocks;
        return;
    }
    Advance(ms);
}
