#include "platform/posix/posix_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/comm_api.h"
#include "platform/comm_timeouts.h"
#include "platform/monotonic_clock.h"
#include "platform/posix/posix_net_link.h"
#include "platform/posix/posix_termios.h"
#include "platform/posix/posix_wait.h"

namespace {

constexpr std::int64_t kNanosPerMs = 1'000'000;
constexpr int kOn = 1;

using comm_timeouts::AtOnce;
using comm_timeouts::UsesInterval;

}  // namespace

PosixPort::~PosixPort() {
    if (!remote) ioctl(fd, TIOCNXCL);
    ::close(fd);
}

DWORD PosixPort::Start(Io io, DWORD* countOut) {
    OVERLAPPED local{};
    const bool sync = io.overlapped == nullptr;
    if (sync) io.overlapped = &local;
    OVERLAPPED* overlapped = io.overlapped;
    overlapped->Internal = kIoPending;
    overlapped->InternalHigh = 0;
    if (io.event) {
        io.event->signalled = false;
        io.event->source.store(this, std::memory_order_relaxed);
    }
    const Nanos now = MonotonicNanos();
    const COMMTIMEOUTS& t = timeouts;
    std::optional<std::int64_t> totalMs;
    if (io.kind == Kind::Read)
        totalMs = comm_timeouts::TotalMs(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                                         io.count);
    else if (io.kind == Kind::Write)
        totalMs = comm_timeouts::TotalMs(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant,
                                         io.count);
    if (totalMs) io.deadline = now + *totalMs * kNanosPerMs;
    if (spare.empty()) {
        ios.push_back(std::move(io));
    } else {
        ios.splice(ios.end(), spare, spare.begin());
        ios.back() = std::move(io);
    }
    Pump(now);
    if (Pending(overlapped)) {
        if (!sync) return ERROR_IO_PENDING;
        if (RunUntil([&] { return !Pending(overlapped); }, std::nullopt) == Outcome::Never) {
            for (auto it = ios.begin(); it != ios.end();)
                it = it->overlapped == overlapped ? Retire(it) : std::next(it);
            return ERROR_GEN_FAILURE;
        }
    }
    if (countOut) *countOut = static_cast<DWORD>(overlapped->InternalHigh);
    return static_cast<DWORD>(overlapped->Internal);
}

void PosixPort::Pull(Nanos now) {
    std::uint8_t chunk[512];
    while (queue.size() < capacity) {
        const std::size_t room = std::min(sizeof chunk, capacity - queue.size());
        if (Lost()) break;
        const ssize_t n = ::read(fd, chunk, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) hungUp = true;
        if (n == 0 && remote) hungUp = true;  // the peer closed the connection
        if (n <= 0) break;
        // A gateway with Nagle's algorithm holds the rest of a reply until its first segment
        // is acknowledged; a delayed acknowledgement would stall it for 40 ms.
        if (remote) setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &kOn, sizeof kOn);
        if (telnet) {
            telnet::Bytes reply;
            telnet->Feed(chunk, static_cast<std::size_t>(n), queue, reply);
            if (!reply.empty() && !net::Send(fd, reply)) hungUp = true;
        } else {
            queue.insert(queue.end(), chunk, chunk + n);
        }
        DWORD bits = EV_RXCHAR;
        if (std::memchr(chunk, static_cast<unsigned char>(dcb.EvtChar), n)) bits |= EV_RXFLAG;
        Raise(bits);
        if (static_cast<std::size_t>(n) < room) break;
    }
    for (Io& io : ios) {
        if (io.kind != Kind::Read || queue.empty()) continue;
        const std::size_t take = std::min<std::size_t>(io.count - io.done, queue.size());
        if (take == 0) continue;
        std::copy_n(queue.begin(), take, io.buffer + io.done);
        queue.erase(queue.begin(), queue.begin() + take);
        io.done += static_cast<DWORD>(take);
        io.lastByte = now;
    }
}

void PosixPort::PushFrontWrite() {
    auto it =
        std::find_if(ios.begin(), ios.end(), [](const Io& io) { return io.kind == Kind::Write; });
    if (it == ios.end()) return;
    const std::uint8_t* bytes = it->encoded.empty() ? it->source : it->encoded.data();
    while (it->done < it->count && it->error == 0 && !Lost()) {
        // A socket whose peer has gone must not raise SIGPIPE in the host.
        const ssize_t n = remote ? ::send(fd, bytes + it->done, it->count - it->done, MSG_NOSIGNAL)
                                 : ::write(fd, bytes + it->done, it->count - it->done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && remote) hungUp = true;
        if (n < 0 && errno != EAGAIN && !remote) it->error = PosixTermios::FromErrno(errno);
        if (n <= 0) break;
        it->done += static_cast<DWORD>(n);
    }
}

bool PosixPort::Finished(Io& io, Nanos now) {
    if (Lost() && !(io.kind == Kind::Read && io.done == io.count)) {
        io.error = ERROR_NETNAME_DELETED;
        return true;
    }
    switch (io.kind) {
        case Kind::Read:
            return AtOnce(timeouts) || io.done == io.count ||
                   (io.deadline && now >= *io.deadline) ||
                   (UsesInterval(timeouts) && io.done > 0 &&
                    now - io.lastByte >= std::int64_t{timeouts.ReadIntervalTimeout} * kNanosPerMs);
        case Kind::Write: {
            if (io.error != 0 || (io.deadline && now >= *io.deadline)) return true;
            if (io.done < io.count || (io.drainCheck && now < *io.drainCheck)) return false;
            int unsent = 0;
            if (!remote && ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
                io.drainCheck = now + unsent * PosixTermios::CharNanos(dcb);
                return false;
            }
            Raise(EV_TXEMPTY);
            return true;
        }
        case Kind::Wait:
            if ((seen & mask) == 0) return false;
            *io.eventsOut = seen & mask;
            seen = 0;
            return true;
    }
    return false;
}

void PosixPort::Pump(Nanos now) {
    Pull(now);
    PushFrontWrite();
    for (auto it = ios.begin(); it != ios.end();) {
        if (Finished(*it, now)) {
            Complete(*it, it->error);
            it = Retire(it);
        } else {
            ++it;
        }
    }
}

void PosixPort::Complete(Io& io, DWORD code) {
    io.overlapped->Internal = code;
    io.overlapped->InternalHigh =
        io.encoded.empty() ? io.done : (io.done == io.count ? io.reported : 0);
    if (io.event) io.event->signalled = true;
}

void PosixPort::Abort(bool reads, bool writes, bool waits) {
    bool flushOutput = false;
    for (auto it = ios.begin(); it != ios.end();) {
        const bool hit = (it->kind == Kind::Read && reads) || (it->kind == Kind::Write && writes) ||
                         (it->kind == Kind::Wait && waits);
        if (!hit) {
            ++it;
            continue;
        }
        if (it->kind == Kind::Write) flushOutput = true;
        Complete(*it, ERROR_OPERATION_ABORTED);
        it = Retire(it);
    }
    if (flushOutput && !remote) tcflush(fd, TCOFLUSH);  // what a cancelled write left unsent
}

void PosixPort::EndWaits() {
    for (auto it = ios.begin(); it != ios.end();) {
        if (it->kind != Kind::Wait) {
            ++it;
            continue;
        }
        *it->eventsOut = 0;
        Complete(*it, 0);
        it = Retire(it);
    }
}

std::list<PosixPort::Io>::iterator PosixPort::Retire(std::list<Io>::iterator io) {
    const auto next = std::next(io);
    io->event.reset();
    spare.splice(spare.end(), ios, io);
    return next;
}

bool PosixPort::Pending(const OVERLAPPED* overlapped) const {
    return std::any_of(ios.begin(), ios.end(),
                       [&](const Io& io) { return io.overlapped == overlapped; });
}

DWORD PosixPort::UnsentBytes() const {
    DWORD unsent = 0;
    for (const Io& io : ios)
        if (io.kind == Kind::Write) unsent += io.count - io.done;
    return unsent;
}

bool PosixPort::Waiting() const {
    return std::any_of(ios.begin(), ios.end(), [](const Io& io) { return io.kind == Kind::Wait; });
}

short PosixPort::Wanted(std::optional<Nanos>& wake) const {
    auto consider = [&](Nanos t) {
        if (!wake || t < *wake) wake = t;
    };
    if (ios.empty()) return 0;
    short want = 0;
    if (!hungUp && queue.size() < capacity) want |= POLLIN;
    for (const Io& io : ios) {
        if (io.deadline) consider(*io.deadline);
        if (io.drainCheck) consider(*io.drainCheck);
        if (io.kind == Kind::Read && io.done > 0 && UsesInterval(timeouts))
            consider(io.lastByte + std::int64_t{timeouts.ReadIntervalTimeout} * kNanosPerMs);
        if (io.kind == Kind::Write && io.done < io.count) want |= POLLOUT;
    }
    return want;
}

PosixPort::Outcome PosixPort::RunUntil(const std::function<bool()>& done,
                                       std::optional<Nanos> deadline) {
    for (;;) {
        const Nanos now = MonotonicNanos();
        if (!ios.empty()) Pump(now);
        if (done()) return Outcome::Done;
        if (deadline && now >= *deadline) return Outcome::TimedOut;
        std::optional<Nanos> wake = deadline;
        pollfd self{fd, Wanted(wake), 0};
        if (!posix_wait::Poll(self.events != 0 ? &self : nullptr, wake)) return Outcome::Never;
        // A hung-up line stays readable for ever; it is read, but no longer waited on.
        // A socket is read to its end instead: what came before the close still counts.
        if ((self.revents & (POLLHUP | POLLERR | POLLNVAL)) && !remote) hungUp = true;
    }
}
