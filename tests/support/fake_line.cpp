#include "tests/support/fake_line.h"

#include <algorithm>

void FakeLine::OnFrame(Time at, const ByteBuffer& frame) {
    frames.push_back(frame);
    if (!replies.empty()) {
        Reply reply = replies.front();
        replies.pop_front();
        Schedule(at, reply);
    } else if (responder) {
        Schedule(at, responder(frame));
    }
}

void FakeLine::Schedule(Time start, const Reply& reply) {
    const Time first = start + reply.delayMs;
    if (reply.events != 0) arrivals.emplace(first, Arrival{-1, reply.events});
    if (reply.endless) {
        if (!reply.bytes.empty())
            streams.push_back(Stream{reply.bytes, first, std::max<Time>(reply.gapMs, 1), 0});
        return;
    }
    for (std::size_t i = 0; i < reply.bytes.size(); ++i)
        arrivals.emplace(first + i * reply.gapMs +
                             (reply.pauseAfter != 0 && i >= reply.pauseAfter ? reply.pauseMs : 0),
                         Arrival{reply.bytes[i], 0});
}

std::optional<FakeLine::Time> FakeLine::NextArrival() const {
    std::optional<Time> next;
    if (!arrivals.empty()) next = arrivals.begin()->first;
    if (!Full()) {
        for (const Stream& s : streams)
            if (!next || s.next < *next) next = s.next;
    }
    return next;
}

DWORD FakeLine::Push(Time at, std::uint8_t byte, char eventChar) {
    // Set even when the byte is lost, so interval timeouts follow activity on the line, not room
    // in the queue.
    lastArrival = at;
    if (Full()) {
        overrun = true;
        return 0;
    }
    queue.push_back(byte);
    return EV_RXCHAR | (static_cast<char>(byte) == eventChar ? EV_RXFLAG : 0);
}

DWORD FakeLine::Deliver(Time now, char eventChar) {
    DWORD events = 0;
    while (!arrivals.empty() && arrivals.begin()->first <= now) {
        auto it = arrivals.begin();
        events |= it->second.events;
        if (it->second.byte >= 0)
            events |= Push(it->first, static_cast<std::uint8_t>(it->second.byte), eventChar);
        arrivals.erase(it);
    }
    for (Stream& s : streams) {
        while (s.next <= now && !Full()) {
            events |= Push(s.next, s.pattern[s.index], eventChar);
            s.index = (s.index + 1) % s.pattern.size();
            s.next += s.period;
        }
        if (s.next <= now) {  // the queue is full: what comes until now is lost
            // Skips the lost bytes in one step. With next 100, now 109 and period 4, skipped is 3
            // (100, 104, 108), next becomes 112 and lastArrival 108.
            const Time skipped = (now - s.next) / s.period + 1;
            s.index = (s.index + skipped) % s.pattern.size();
            s.next += skipped * s.period;
            lastArrival = s.next - s.period;
            overrun = true;
        }
    }
    return events;
}

DWORD FakeLine::Take(void* buffer, DWORD count) {
    const DWORD n = std::min<DWORD>(count, Available());
    std::copy_n(queue.begin(), n, static_cast<std::uint8_t*>(buffer));
    queue.erase(queue.begin(), queue.begin() + n);
    return n;
}

bool FakeLine::TakeOverrun() {
    const bool was = overrun;
    overrun = false;
    return was;
}
