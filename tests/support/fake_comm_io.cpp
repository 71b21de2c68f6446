// FakeCommApi: overlapped reads, writes and event waits.
#include "tests/support/fake_comm_api.h"

namespace {
constexpr DWORD kMaxDword = 0xFFFFFFFFu;
}  // namespace

void FakeCommApi::Start(OVERLAPPED* overlapped) {
    overlapped->Internal = kIoPending;
    overlapped->InternalHigh = 0;
    if (Event* event = FindEvent(overlapped->hEvent)) event->signalled = false;
}

BOOL FakeCommApi::WaitCommEvent(HANDLE h, DWORD* eventsOut, OVERLAPPED* overlapped) {
    auto fault = Enter("WaitCommEvent");
    // A fault without hang fails the call at once. One with hang goes on and queues an operation
    // marked hung, which Process skips, so it stays pending until AbortOps ends it.
    if (fault && !fault->hang) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!eventsOut || !overlapped || port->mask == 0) return Failed(ERROR_INVALID_PARAMETER);
    // One wait per port may be pending. The check comes before Start, so a refused call leaves its
    // OVERLAPPED untouched.
    for (const Op& op : ops)
        if (op.kind == Kind::Wait && op.port == h) return Failed(ERROR_INVALID_PARAMETER);
    Start(overlapped);
    ops.push_back(
        Op{Kind::Wait, h, overlapped, nullptr, 0, eventsOut, std::nullopt, fault.has_value(), {}});
    // A bit already latched in port->seen completes the wait here. The operation is then gone from
    // ops and *eventsOut is filled, which is why the lookup below decides between TRUE and
    // pending.
    Process();
    if (FindOp(overlapped) == ops.end()) return TRUE;
    return Failed(ERROR_IO_PENDING);
}

BOOL FakeCommApi::ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read,
                           OVERLAPPED* overlapped) {
    auto fault = Enter("ReadFile", std::to_string(toRead));
    if (fault && !fault->hang) return Failed(fault->code);
    Port* port = PortOrFail(h);
    if (!port) return FALSE;
    if (!overlapped || (!buffer && toRead)) return Failed(ERROR_INVALID_PARAMETER);
    Start(overlapped);
    const COMMTIMEOUTS& t = port->timeouts;
    // This timeout combination makes a read return with whatever is queued, even zero bytes, so it
    // doesn't become pending unless a hang fault is set.
    const bool atOnce = t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0;
    std::optional<Time> deadline;
    // With multiplier 2, constant 50 and toRead 10 the deadline is now + 70. If both are zero
    // there is no deadline, and the read waits for its bytes or the interval timeout.
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
        deadline = now + Time{t.ReadTotalTimeoutMultiplier} * toRead + t.ReadTotalTimeoutConstant;
    if (!fault && (atOnce || line.Available() >= toRead)) {
        const DWORD n = line.Take(buffer, toRead);
        overlapped->Internal = 0;
        overlapped->InternalHigh = n;
        if (read) *read = n;
        Signal(overlapped->hEvent);
        return TRUE;
    }
    // ReadFile leaves *read alone on this path. Process writes into the caller's buffer and
    // OVERLAPPED later, so both must live until completion.
    ops.push_back(
        Op{Kind::Read, h, overlapped, buffer, toRead, nullptr, deadline, fault.has_value(), {}});
    return Failed(ERROR_IO_PENDING);
}

BOOL FakeCommApi::WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written,
                            OVERLAPPED* overlapped) {
    auto fault = Enter("WriteFile", std::to_string(toWrite));
    if (fault && !fault->hang) return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    if (!overlapped || (!buffer && toWrite)) return Failed(ERROR_INVALID_PARAMETER);
    Start(overlapped);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The copy lets a pending write keep its bytes whatever the caller does with the buffer.
    ByteBuffer frame(bytes, bytes + toWrite);
    if (!fault && writeDuration == 0) {
        Raise(EV_TXEMPTY);
        line.OnFrame(now, frame);
        // Delivers a reply with no delay before WriteFile returns, so a following read finds it
        // queued.
        Process();
        overlapped->Internal = 0;
        overlapped->InternalHigh = toWrite;
        if (written) *written = toWrite;
        Signal(overlapped->hEvent);
        return TRUE;
    }
    // The device sees the frame when Process reaches this deadline, not now. A write that is
    // cancelled or hung therefore gets no reply.
    ops.push_back(Op{Kind::Write, h, overlapped, nullptr, toWrite, nullptr, now + writeDuration,
                     fault.has_value(), std::move(frame)});
    return Failed(ERROR_IO_PENDING);
}

BOOL FakeCommApi::GetOverlappedResult(HANDLE h, OVERLAPPED* overlapped, DWORD* transferred,
                                      BOOL wait) {
    // Here a fault fails the call even when its hang flag is set.
    if (auto fault = Enter("GetOverlappedResult", wait ? "TRUE" : "FALSE"))
        return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    if (!overlapped) return Failed(ERROR_INVALID_PARAMETER);
    auto pending = [&] { return FindOp(overlapped) != ops.end(); };
    if (pending()) {
        if (!wait) return Failed(ERROR_IO_INCOMPLETE);
        // Waiting moves the virtual clock instead of blocking. If nothing is left that could
        // finish the operation, RunUntil returns false, and the call counts a deadlock and fails
        // instead of looping forever.
        if (!RunUntil([&] { return !pending(); }, std::nullopt)) {
            ++deadlocks;
            return Failed(ERROR_GEN_FAILURE);
        }
    }
    // The count is stored before the status check, so an aborted operation reports 0 bytes along
    // with its error.
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) return Failed(static_cast<DWORD>(overlapped->Internal));
    return TRUE;
}

BOOL FakeCommApi::CancelIo(HANDLE h) {
    if (auto fault = Enter("CancelIo")) return Failed(fault->code);
    if (!PortOrFail(h)) return FALSE;
    AbortOps(h, true, true, true);
    return TRUE;
}
