// PosixCommApi: the engine that moves pending overlapped I/O forward.
#include <poll.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/comm_timeouts.h"
#include "platform/monotonic_clock.h"
#include "platform/posix/posix_comm_api.h"
#include "platform/posix/posix_termios.h"

namespace {

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr std::int64_t kNanosPerMs = 1'000'000;
constexpr int kOn = 1;

using comm_timeouts::AtOnce;
using comm_timeouts::UsesInterval;

}  // namespace

BOOL PosixCommApi::Start(Port& port, Io io, DWORD* countOut) {
    OVERLAPPED local{};
    const bool sync = io.overlapped == nullptr;
    if (sync) io.overlapped = &local;
    OVERLAPPED* overlapped = io.overlapped;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr) {
        Event* event = FindEvent(overlapped->hEvent);
        if (!event) return Fail(ERROR_INVALID_HANDLE);
        event->signalled = false;
    }
    const std::int64_t now = MonotonicNanos();
    if (io.kind == Kind::Read) {
        const COMMTIMEOUTS& t = port.timeouts;
        if (const auto ms = comm_timeouts::TotalMs(t.ReadTotalTimeoutMultiplier,
                                                   t.ReadTotalTimeoutConstant, io.count))
            io.deadline = now + *ms * kNanosPerMs;
    } else if (io.kind == Kind::Write) {
        const COMMTIMEOUTS& t = port.timeouts;
        if (const auto ms = comm_timeouts::TotalMs(t.WriteTotalTimeoutMultiplier,
                                                   t.WriteTotalTimeoutConstant, io.count))
            io.deadline = now + *ms * kNanosPerMs;
    }
    if (port.spare.empty()) {
        port.ios.push_back(io);
    } else {
        port.ios.splice(port.ios.end(), port.spare, port.spare.begin());
        port.ios.back() = io;
    }
    Pump(port, now);
    if (FindIo(overlapped)) {
        if (!sync) return Fail(ERROR_IO_PENDING);
        if (RunUntil([&] { return FindIo(overlapped) == nullptr; }, std::nullopt) ==
            Outcome::Never) {
            for (auto it = port.ios.begin(); it != port.ios.end();)
                it = it->overlapped == overlapped ? Retire(port, it) : std::next(it);
            return Fail(ERROR_GEN_FAILURE);
        }
    }
    if (countOut) *countOut = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
    return TRUE;
}

void PosixCommApi::Pull(Port& port, Nanos now) {
    std::uint8_t chunk[512];
    while (port.queue.size() < port.capacity) {
        const std::size_t room = std::min(sizeof chunk, port.capacity - port.queue.size());
        if (port.Lost()) break;
        const ssize_t n = ::read(port.fd, chunk, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) port.hungUp = true;
        if (n == 0 && port.remote) port.hungUp = true;  // the peer closed the connection
        if (n <= 0) break;
        // A gateway with Nagle's algorithm holds the rest of a reply until its first segment
        // is acknowledged; a delayed acknowledgement would stall it for 40 ms.
        if (port.remote) setsockopt(port.fd, IPPROTO_TCP, TCP_QUICKACK, &kOn, sizeof kOn);
        if (port.telnet) {
            telnet::Bytes reply;
            port.telnet->Feed(chunk, static_cast<std::size_t>(n), port.queue, reply);
            if (!reply.empty()) SendRaw(port, reply);
        } else {
            port.queue.insert(port.queue.end(), chunk, chunk + n);
        }
        DWORD bits = EV_RXCHAR;
        if (std::memchr(chunk, static_cast<unsigned char>(port.dcb.EvtChar), n)) bits |= EV_RXFLAG;
        Raise(port, bits);
        if (static_cast<std::size_t>(n) < room) break;
    }
    for (Io& io : port.ios) {
        if (io.kind != Kind::Read || port.queue.empty()) continue;
        const std::size_t take = std::min<std::size_t>(io.count - io.done, port.queue.size());
        if (take == 0) continue;
        std::copy_n(port.queue.begin(), take, io.buffer + io.done);
        port.queue.erase(port.queue.begin(), port.queue.begin() + take);
        io.done += static_cast<DWORD>(take);
        io.lastByte = now;
    }
}

void PosixCommApi::PushFrontWrite(Port& port, Nanos) {
    auto it = std::find_if(port.ios.begin(), port.ios.end(),
                           [](const Io& io) { return io.kind == Kind::Write; });
    if (it == port.ios.end()) return;
    const std::uint8_t* source = it->encoded.empty() ? it->source : it->encoded.data();
    while (it->done < it->count && it->error == 0 && !port.Lost()) {
        // A socket whose peer has gone must not raise SIGPIPE in the host.
        const ssize_t n =
            port.remote ? ::send(port.fd, source + it->done, it->count - it->done, MSG_NOSIGNAL)
                        : ::write(port.fd, source + it->done, it->count - it->done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && port.remote) port.hungUp = true;
        if (n < 0 && errno != EAGAIN && !port.remote) it->error = PosixTermios::FromErrno(errno);
        if (n <= 0) break;
        it->done += static_cast<DWORD>(n);
    }
}

bool PosixCommApi::Finished(Port& port, Io& io, Nanos now) {
    if (port.Lost() && !(io.kind == Kind::Read && io.done == io.count)) {
        io.error = ERROR_NETNAME_DELETED;
        return true;
    }
    switch (io.kind) {
        case Kind::Read: {
            const COMMTIMEOUTS& t = port.timeouts;
            return AtOnce(t) || io.done == io.count || (io.deadline && now >= *io.deadline) ||
                   (UsesInterval(t) && io.done > 0 &&
                    now - io.lastByte >= std::int64_t{t.ReadIntervalTimeout} * kNanosPerMs);
        }
        case Kind::Write: {
            if (io.error != 0 || (io.deadline && now >= *io.deadline)) return true;
            if (io.done < io.count || (io.drainCheck && now < *io.drainCheck)) return false;
            int unsent = 0;
            if (!port.remote && ioctl(port.fd, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
                io.drainCheck = now + unsent * PosixTermios::CharNanos(port.dcb);
                return false;
            }
            Raise(port, EV_TXEMPTY);
            return true;
        }
        case Kind::Wait:
            if ((port.seen & port.mask) == 0) return false;
            *io.eventsOut = port.seen & port.mask;
            port.seen = 0;
            return true;
    }
    return false;
}

void PosixCommApi::Pump(Port& port, Nanos now) {
    Pull(port, now);
    PushFrontWrite(port, now);
    for (auto it = port.ios.begin(); it != port.ios.end();) {
        if (Finished(port, *it, now)) {
            Complete(*it, it->error);
            it = Retire(port, it);
        } else {
            ++it;
        }
    }
}

void PosixCommApi::Complete(Io& io, DWORD code) {
    io.overlapped->Internal = code;
    io.overlapped->InternalHigh =
        io.encoded.empty() ? io.done : (io.done == io.count ? io.reported : 0);
    auto it = events.find(io.overlapped->hEvent);
    if (it != events.end()) it->second->signalled = true;
}

void PosixCommApi::Abort(Port& port, bool reads, bool writes, bool waits) {
    bool flushOutput = false;
    for (auto it = port.ios.begin(); it != port.ios.end();) {
        const bool hit = (it->kind == Kind::Read && reads) || (it->kind == Kind::Write && writes) ||
                         (it->kind == Kind::Wait && waits);
        if (!hit) {
            ++it;
            continue;
        }
        if (it->kind == Kind::Write) flushOutput = true;
        Complete(*it, ERROR_OPERATION_ABORTED);
        it = Retire(port, it);
    }
    if (flushOutput && !port.remote) tcflush(port.fd, TCOFLUSH);  // what a cancelled write left unsent
}

std::list<PosixCommApi::Io>::iterator PosixCommApi::Retire(Port& port, std::list<Io>::iterator io) {
    const auto next = std::next(io);
    port.spare.splice(port.spare.end(), port.ios, io);
    return next;
}

PosixCommApi::Io* PosixCommApi::FindIo(const OVERLAPPED* overlapped, Port** owner) {
    for (auto& [handle, port] : ports) {
        for (Io& io : port->ios) {
            if (io.overlapped != overlapped) continue;
            if (owner) *owner = port.get();
            return &io;
        }
    }
    return nullptr;
}

PosixCommApi::Outcome PosixCommApi::RunUntil(const std::function<bool()>& done,
                                             std::optional<Nanos> deadline) {
    for (;;) {
        const Nanos now = MonotonicNanos();
        for (auto& [handle, port] : ports)
            if (!port->ios.empty()) Pump(*port, now);
        if (done()) return Outcome::Done;
        if (deadline && now >= *deadline) return Outcome::TimedOut;

        std::vector<pollfd>& fds = pollFds;
        std::vector<Port*>& polled = polledPorts;
        fds.clear();
        polled.clear();
        std::optional<Nanos> wake = deadline;
        auto consider = [&](Nanos t) {
            if (!wake || t < *wake) wake = t;
        };
        for (auto& [handle, port] : ports) {
            if (port->ios.empty()) continue;
            short want = 0;
            if (!port->hungUp && port->queue.size() < port->capacity) want |= POLLIN;
            for (const Io& io : port->ios) {
                if (io.deadline) consider(*io.deadline);
                if (io.drainCheck) consider(*io.drainCheck);
                if (io.kind == Kind::Read && io.done > 0 && UsesInterval(port->timeouts))
                    consider(io.lastByte +
                             std::int64_t{port->timeouts.ReadIntervalTimeout} * kNanosPerMs);
                if (io.kind == Kind::Write && io.done < io.count) want |= POLLOUT;
            }
            if (want == 0) continue;
            fds.push_back(pollfd{port->fd, want, 0});
            polled.push_back(port.get());
        }
        if (fds.empty() && !wake) return Outcome::Never;

        // A poll time-out would end up to the thread's timer slack (50 µs by default) late on
        // every step; the timerfd fires at the deadline itself.
        const bool timed = wake && ArmTimer(*wake);
        if (timed) fds.push_back(pollfd{timerFd, POLLIN, 0});
        timespec ts{};
        if (wake && !timed) {
            const Nanos left = std::max<Nanos>(*wake - now, 0);
            ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
        }
        if (ppoll(fds.data(), fds.size(), wake && !timed ? &ts : nullptr, nullptr) <= 0) continue;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short got = fds[i].revents;
            // A hung-up line stays readable for ever; it is read, but no longer waited on.
            // A socket is read to its end instead: what came before the close still counts.
            if ((got & (POLLHUP | POLLERR | POLLNVAL)) && !polled[i]->remote)
                polled[i]->hungUp = true;
        }
    }
}

bool PosixCommApi::ArmTimer(Nanos at) {
    if (timerFd < 0) return false;
    itimerspec deadline{};
    deadline.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000);
    deadline.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000);
    return timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &deadline, nullptr) == 0;
}
