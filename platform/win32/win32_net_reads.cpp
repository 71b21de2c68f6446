// When the pending I/O of a network port completes: reads under the port's COMMTIMEOUTS, as a
// serial port's, event waits on the events of the mask.
#include "platform/comm_timeouts.h"
#include "platform/win32/win32_net_port.h"

// For a wait this is not a mere test: it hands over the events and clears `seen`, so a true result
// must be followed by Complete.
bool Win32NetComm::Port::Finished(Io& io, Clock::time_point now, DWORD& error) {
    error = 0;
    if (io.kind == Kind::Wait) {
        if ((seen & mask) == 0) {
            if (!lost) return false;
            error = ERROR_NETNAME_DELETED;
            return true;
        }
        *io.eventsOut = seen & mask;
        seen = 0;
        return true;
    }
    // A loss fails a read even if part of it arrived, but a read already filled still succeeds.
    if (lost && io.done < io.count) {
        error = ERROR_NETNAME_DELETED;
        return true;
    }
    const COMMTIMEOUTS& t = timeouts;
    // Running out of time is success with the bytes so far, perhaps none. With an interval of 20
    // ms and the last byte at 100 ms, the read ends at 120 ms.
    return comm_timeouts::AtOnce(t) || io.done == io.count ||
           (io.deadline && now >= *io.deadline) ||
           (comm_timeouts::UsesInterval(t) && io.done > 0 &&
            now - io.lastByte >= Ms(t.ReadIntervalTimeout));
}

void Win32NetComm::Port::Complete(Io& io, DWORD error) {
    // Handing out this code counts as reporting the loss, which Reconnect requires before it tries
    // again.
    if (error == ERROR_NETNAME_DELETED) lossReported = true;
    io.overlapped->Internal = error;
    io.overlapped->InternalHigh = io.kind == Kind::Read ? io.done : 0;
    if (io.overlapped->hEvent) ::SetEvent(io.overlapped->hEvent);
}

std::optional<Win32NetComm::Port::Clock::time_point> Win32NetComm::Port::Settle(
    Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = ios.begin(); it != ios.end();) {
        DWORD error = 0;
        if (Finished(*it, now, error)) {
            Complete(*it, error);
            it = ios.erase(it);
            continue;
        }
        const auto consider = [&](Clock::time_point at) {
            if (!next || at < *next) next = at;
        };
        if (it->deadline) consider(*it->deadline);
        // The interval runs only after a first byte; until then the total deadline alone, if any,
        // limits the wait.
        if (it->kind == Kind::Read && it->done > 0 && comm_timeouts::UsesInterval(timeouts))
            consider(it->lastByte + Ms(timeouts.ReadIntervalTimeout));
        ++it;
    }
    return next;
}

void Win32NetComm::Port::Abort(bool reads, bool waits) {
    for (auto it = ios.begin(); it != ios.end();) {
        if ((it->kind == Kind::Read && reads) || (it->kind == Kind::Wait && waits)) {
            Complete(*it, ERROR_OPERATION_ABORTED);
            it = ios.erase(it);
        } else {
            ++it;
        }
    }
}
