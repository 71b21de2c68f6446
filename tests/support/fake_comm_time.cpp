// FakeCommApi: the virtual clock and the completion of pending I/O.
#include "tests/support/fake_comm_api.h"

namespace {
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

// Zero and kMaxDword both mean that no gap between bytes is timed.
bool UsesInterval(const COMMTIMEOUTS& t) {
    return t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
}
}  // namespace

void FakeCommApi::Advance(DWORD ms) {
    // The condition is never true, so the run ends with now exactly at the limit, after everything
    // due by then was processed.
    RunUntil([] { return false; }, now + ms);
}

// Jumps the clock from one change to the next until done() holds. False means that no limit was
// given and nothing more can happen. Reaching the limit also returns true, so a caller that passes
// one must check its condition itself.
bool FakeCommApi::RunUntil(const std::function<bool()>& done, std::optional<Time> limit) {
    Process();
    while (!done()) {
        const std::optional<Time> next = NextChange();
        if (!next || (limit && *next > *limit)) {
            if (!limit) return false;
            now = *limit;
            Process();
            return true;
        }
        now = *next;
        Process();
    }
    return true;
}

std::optional<FakeCommApi::Time> FakeCommApi::NextChange() const {
    std::optional<Time> next = line.NextArrival();
    auto consider = [&](Time t) {
        // Only later moments count. An expired deadline would otherwise hold the clock in place or
        // turn it back.
        if (t > now && (!next || t < *next)) next = t;
    };
    for (const Op& op : ops) {
        if (op.hung) continue;
        if (op.deadline) consider(*op.deadline);
        const COMMTIMEOUTS& t = ports.at(op.port).timeouts;
        // The interval timeout runs only once a byte is waiting: last arrival at 100 and a timeout
        // of 20 give 120.
        if (op.kind == Kind::Read && UsesInterval(t) && line.Available() > 0 && line.LastArrival())
            consider(*line.LastArrival() + t.ReadIntervalTimeout);
    }
    return next;
}

// A read ends when it has all its bytes, at its total deadline, or when the line has been quiet
// for the interval timeout with at least one byte queued. The last two can end it short, and the
// deadline even with nothing.
bool FakeCommApi::ReadDone(const Op& op) const {
    const DWORD available = line.Available();
    if (available >= op.count) return true;
    if (op.deadline && now >= *op.deadline) return true;
    const COMMTIMEOUTS& t = ports.at(op.port).timeouts;
    return UsesInterval(t) && available > 0 && line.LastArrival() &&
           now - *line.LastArrival() >= t.ReadIntervalTimeout;
}

void FakeCommApi::Raise(DWORD bits) {
    // Bits outside a port's mask are dropped, not kept for a later mask.
    for (auto& [handle, port] : ports) port.seen |= bits & port.mask;
}

// Delivers what is due at now, then completes operations in the order they were queued. A finished
// write forces another pass, because its frame may bring a reply due at this same moment, and its
// EV_TXEMPTY may satisfy a wait already passed in the list.
void FakeCommApi::Process() {
    bool changed = true;
    while (changed) {
        changed = false;
        const HANDLE last = LastPort();
        const DWORD bits = line.Deliver(now, last ? ports.at(last).dcb.EvtChar : '\0');
        if (bits) Raise(bits);
        for (auto it = ops.begin(); it != ops.end();) {
            Op& op = *it;
            bool finish = false;
            DWORD count = 0;
            if (op.hung) {
            } else if (op.kind == Kind::Read && ReadDone(op)) {
                finish = true;
                count = line.Take(op.buffer, op.count);
            } else if (op.kind == Kind::Write && now >= *op.deadline) {
                finish = changed = true;
                count = op.count;
                Raise(EV_TXEMPTY);
                line.OnFrame(now, op.frame);
            } else if (op.kind == Kind::Wait) {
                Port& port = ports.at(op.port);
                if (port.seen & port.mask) {
                    finish = true;
                    *op.eventsOut = port.seen & port.mask;
                    // Clearing the latched bits makes each event end one wait, not the next one
                    // too.
                    port.seen = 0;
                }
            }
            // Complete erases the element, so the loop must go on from the iterator it returns.
            it = finish ? Complete(it, 0, count) : std::next(it);
        }
    }
}

std::list<FakeCommApi::Op>::iterator FakeCommApi::Complete(std::list<Op>::iterator op, DWORD code,
                                                           DWORD count) {
    op->overlapped->Internal = code;
    op->overlapped->InternalHigh = count;
    Signal(op->overlapped->hEvent);
    return ops.erase(op);
}

// A handle that is not in events is ignored, so an operation without an event still completes.
void FakeCommApi::Signal(HANDLE event) {
    auto it = events.find(event);
    if (it != events.end()) it->second.signalled = true;
}

// Ends the chosen kinds of operation on one port, hung ones included, with ERROR_OPERATION_ABORTED
// and a count of 0.
void FakeCommApi::AbortOps(HANDLE port, bool reads, bool writes, bool waits) {
    for (auto it = ops.begin(); it != ops.end();) {
        const bool hit = it->port == port &&
                         ((it->kind == Kind::Read && reads) ||
                          (it->kind == Kind::Write && writes) || (it->kind == Kind::Wait && waits));
        it = hit ? Complete(it, ERROR_OPERATION_ABORTED, 0) : std::next(it);
    }
}

// Operations are told apart by the address of their OVERLAPPED, so two pending ones must not share
// it. end() means that it is no longer pending.
std::list<FakeCommApi::Op>::iterator FakeCommApi::FindOp(const OVERLAPPED* overlapped) {
    auto it = ops.begin();
    while (it != ops.end() && it->overlapped != overlapped) ++it;
    return it;
}
