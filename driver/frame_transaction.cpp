// The exchange of the frame reply end (TransactFrame): it keeps the inter-frame silence, sends
// exactly as Transact does, then reads under an interval time-out, each read asking for no more
// bytes than the nearest complete reply still lacks, so that it ends the moment they have
// arrived and the inter-frame silence after them has passed.
#include <algorithm>
#include <array>
#include <cstdint>

#include "driver/line_clock.h"
#include "driver/read_timeouts.h"
#include "driver/request_silence.h"
#include "driver/transaction_steps.h"

using namespace transaction;

namespace {

// How long a pause inside an answer still arriving is waited for: the described loop reads
// through pauses of 45 ms in most phases of its 10 ms steps.
constexpr DWORD kAnswerPauseMs = 60;

// Milliseconds from `since` to `deadline`, 0 once it has passed.
DWORD Left(DWORD deadline, DWORD now, DWORD since) {
    const DWORD elapsed = now - since;
    return elapsed < deadline ? deadline - elapsed : 0;
}

// A complete answer is a frame only once the inter-frame silence has followed it, to the
// microsecond from the moment its last byte was read: what comes within that silence is read
// onto the reply (beyond its room, counted and dropped), so that the caller decides on
// everything that came. False when bytes kept coming until the bound. `now`: the tick of the
// last byte.
bool AwaitFrameEnd(SerialDriverBase& driver, ReadTimeouts& timeouts, ByteBuffer& buffer,
                   std::uint32_t* length, DWORD startedAt, DWORD boundMs, DWORD now) {
    SerialPort& port = *driver.port;
    const LineActivity& line = port.Activity();
    std::array<std::uint8_t, kLongestFrame> sink{};
    for (;; now = NoteLineActivity(port)) {
        const DWORD left = Left(boundMs, now, startedAt);
        if (left == 0) return false;
        const std::int64_t silenceEnd = line.lastByteUs + driver.interFrameSilenceUs;
        const std::int64_t boundEnd = line.lastByteUs + std::int64_t{left} * 1000;
        const std::int64_t end = std::min(silenceEnd, boundEnd);
        DWORD got = 0;
        DWORD result = 0;
        if (RoomLeft(buffer) > 0) {
            result = ReadOntoWith(buffer, length, RoomLeft(buffer), &got,
                                  [&](std::uint8_t* into, DWORD want, DWORD* n) {
                                      return ReadBefore(port, timeouts, end, into, want, n);
                                  });
        } else {
            result =
                ReadBefore(port, timeouts, end, sink.data(), static_cast<DWORD>(sink.size()), &got);
            driver.lineNotes.trailingBytes += result == 0 ? got : 0;
        }
        if (result != 0) return true;  // the port's failure is the caller's to see next
        if (got == 0 && boundEnd < silenceEnd) return false;
        if (got == 0) {
            port.Activity().settled = true;
            return true;
        }
    }
}

}  // namespace

int SerialDriverBase::TransactFrame(ByteBuffer& buffer, std::uint32_t* length,
                                    const MissingReplyBytes& missing) {
    if (portDisabled != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    lineNotes.trailingBytes += AwaitRequestSilence(*this, true);
    SentRequest sent = RememberRequest(*this, buffer, *length);
    if (!SendRequest(*this, buffer, length, kSendTimeoutMs)) return 0;
    const DWORD sentAt = NoteLineActivity(*port);
    if (echo && !TakeEcho(*this, buffer, length)) return 0;
    const EarlyBytes early = TakeEarlyBytes(*this, sent, sentAt);
    if (early.lost) {
        ClearReply(buffer, length);
        status.Set(ST_READ_FAILED);
        return 0;
    }
    if (early.kept) NoteLineActivity(*port);  // the silence after them counts from here
    const DWORD firstByteWait = FirstByteWaitMs(timeoutMs);
    DWORD waitMs = early.spentMs < firstByteWait ? firstByteWait - early.spentMs : 1;
    // Taken only now: nothing between the silence and the send asks the port more than it must.
    ReadTimeouts timeouts(*port);
    timeouts.Set(waitMs);
    StartReplyWithEarlyBytes(sent, buffer, length);

    const DWORD boundMs = ExchangeBoundMs(*this);
    DWORD lastByteAt = sentAt;
    DWORD now = sentAt + early.spentMs;
    DWORD setMs = waitMs;
    for (bool first = !early.kept; RoomLeft(buffer) > 0; first = false) {
        const ReplyProgress progress = missing(buffer);
        if (progress.missing == 0) {
            if (!AwaitFrameEnd(*this, timeouts, buffer, length, sentAt, boundMs, now)) break;
            TakeEchoTail(*this, sent, buffer, length);
            status.Set(ST_OK);
            return 1;
        }
        if (!first) {
            // An answer cut by a pause is waited for longer, a few stray bytes do not end the
            // wait for the first byte of the answer; neither past the response time-out, nor
            // shorter than the silence that ends anything else.
            const DWORD untilTimeout = Left(timeoutMs, lastByteAt, sentAt);
            const DWORD untilFirstByteWait = Left(FirstByteWaitMs(timeoutMs), lastByteAt, sentAt);
            const DWORD silence = kEndingSilenceMs - ReadTimeouts::kIntervalMs;
            waitMs = silence;
            if (progress.answerArriving)
                waitMs = std::max(
                    silence, std::min(kAnswerPauseMs - ReadTimeouts::kIntervalMs, untilTimeout));
            else if (progress.strayBytesOnly)
                waitMs = std::max(silence, untilFirstByteWait);
        }
        const DWORD left = Left(boundMs, now, sentAt);
        if (left == 0) break;
        if (std::min(waitMs, left) != setMs) timeouts.Set(setMs = std::min(waitMs, left));
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(progress.missing, RoomLeft(buffer)));
        if (ReadOnto(*port, buffer, length, want, &got) != 0) {
            status.Set(ST_READ_FAILED);
            return 0;
        }
        if (got == 0 && setMs < waitMs) break;  // the bound, not a silence
        if (got == 0 && first) {  // nothing within the response time-out, as the poll fails
            TakeEchoTail(*this, sent, buffer, length);
            status.Set(ST_WRITE_FAILED);
            return 0;
        }
        if (got == 0) {  // silence: the reply is what came
            TakeEchoTail(*this, sent, buffer, length);
            status.Set(ST_OK);
            return 1;
        }
        now = lastByteAt = NoteLineActivity(*port);
    }
    if (RoomLeft(buffer) == 0) {  // the longest frame: what came is the reply
        TakeEchoTail(*this, sent, buffer, length);
        status.Set(ST_OK);
        return 1;
    }
    lineNotes.unended = true;
    status.Set(ST_READ_FAILED);
    return 0;
}
