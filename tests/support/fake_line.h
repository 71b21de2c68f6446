// The far end of the fake serial line: a scriptable device and the receive queue it fills.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/win32_types.h"
#include "serial/byte_buffer.h"

// What the device sends, relative to the moment it starts (the end of a written frame, or the
// call of FakeCommApi::Receive).
struct Reply {
    ByteBuffer bytes{};    // the bytes, in order; may hold zeros
    DWORD delayMs = 0;     // until the first byte
    DWORD gapMs = 0;       // between two bytes (0: all at once)
    bool endless = false;  // keep sending `bytes` over and over, one every max(gapMs, 1) ms
    DWORD events = 0;      // comm-event bits (EV_CTS, ...) raised at delayMs
    std::size_t pauseAfter = 0;  // bytes sent before a pause of pauseMs (0: no pause)
    DWORD pauseMs = 0;
};

class FakeLine {
public:
    using Time = std::uint64_t;

    // Device script: each written frame takes the next queued reply; an empty queue asks the
    // responder (if set); otherwise the device stays silent.
    void QueueReply(const Reply& reply) { replies.push_back(reply); }
    void SetResponder(std::function<Reply(const ByteBuffer& frame)> fn) { responder = fn; }
    void OnFrame(Time at, const ByteBuffer& frame);
    const std::vector<ByteBuffer>& Frames() const { return frames; }

    void Schedule(Time start, const Reply& reply);

    // Earliest future moment at which something arrives (endless sources count only while the
    // queue has room, since what they send into a full queue is lost anyway).
    std::optional<Time> NextArrival() const;
    // Moves everything due at or before `now` into the queue; returns the comm events raised.
    DWORD Deliver(Time now, char eventChar);

    DWORD Available() const { return static_cast<DWORD>(queue.size()); }
    DWORD Take(void* buffer, DWORD count);
    void ClearQueue() { queue.clear(); }
    void SetCapacity(DWORD bytes) { capacity = bytes; }
    bool TakeOverrun();
    std::optional<Time> LastArrival() const { return lastArrival; }

private:
    struct Arrival {
        int byte;  // -1: events only
        DWORD events;
    };
    struct Stream {
        ByteBuffer pattern;
        Time next;
        Time period;
        std::size_t index;
    };
    bool Full() const { return queue.size() >= capacity; }
    DWORD Push(Time at, std::uint8_t byte, char eventChar);

    std::deque<Reply> replies;
    std::function<Reply(const ByteBuffer&)> responder;
    std::vector<ByteBuffer> frames;
    std::multimap<Time, Arrival> arrivals;
    std::vector<Stream> streams;
    std::deque<std::uint8_t> queue;
    std::size_t capacity = 4096;
    bool overrun = false;
    std::optional<Time> lastArrival;
};
