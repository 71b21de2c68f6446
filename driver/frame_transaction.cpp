// The exchange of the frame reply end (TransactFrame): it keeps the inter-frame silence, sends
// exactly as Transact does, then reads under an interval time-out, each read asking for no more
// bytes than the nearest complete reply still lacks, so that it ends the moment they have
// arrived.
#include <algorithm>
#include <cstdint>

#include "driver/read_timeouts.h"
#include "driver/request_silence.h"
#include "driver/transaction_steps.h"

using namespace transaction;

namespace {

// The described loop ends on a chunk read that starts 10 ms after the previous one and finds
// nothing within its 30 ms: 40 ms is the shortest silence that ends it. A reply that never
// completes ends on this much silence after its last byte, so it costs no more than there.
constexpr DWORD kSilenceMs = 40;
// How long a pause inside an answer still arriving is waited for: the described loop reads
// through pauses of 45 ms in most phases of its 10 ms steps.
constexpr DWORD kAnswerPauseMs = 60;

}  // namespace

int SerialDriverBase::TransactFrame(ByteBuffer& buffer, std::uint32_t* length,
                                    const MissingReplyBytes& missing) {
    if (portDisabled != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    lineNotes.trailingBytes += AwaitRequestSilence(*this, true);
    ReadTimeouts timeouts(*port);
    timeouts.Set(FirstByteWaitMs(timeoutMs));
    if (!SendRequest(*this, buffer, length, kSendTimeoutMs)) return 0;
    const DWORD sentAt = NoteLineActivity(*port);
    if (echo) {
        if (!TakeEcho(*this, buffer, length)) return 0;
        timeouts.Set(FirstByteWaitMs(timeoutMs));
    }
    StartReply(buffer, length);

    DWORD lastByteAt = sentAt;
    DWORD waitMs = 0;
    for (bool first = true; RoomLeft(buffer) > 0; first = false) {
        const ReplyProgress progress = missing(buffer);
        if (progress.missing == 0) break;
        if (!first) {
            // An answer cut by a pause is waited for longer, a few stray bytes do not end the
            // wait for the first byte of the answer; neither past the response time-out, nor
            // shorter than the silence that ends anything else.
            const DWORD elapsed = lastByteAt - sentAt;
            const DWORD untilTimeout = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
            const DWORD firstByteWait = FirstByteWaitMs(timeoutMs);
            const DWORD untilFirstByteWait = elapsed < firstByteWait ? firstByteWait - elapsed : 0;
            const DWORD silence = kSilenceMs - ReadTimeouts::kIntervalMs;
            DWORD wait = silence;
            if (progress.answerArriving)
                wait = std::max(silence, std::min(kAnswerPauseMs - ReadTimeouts::kIntervalMs,
                                                  untilTimeout));
            else if (progress.strayBytesOnly)
                wait = std::max(silence, untilFirstByteWait);
            if (wait != waitMs) timeouts.Set(wait);
            waitMs = wait;
        }
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(progress.missing, RoomLeft(buffer)));
        if (ReadOnto(*port, buffer, length, want, &got) != 0) {
            status.Set(ST_READ_FAILED);
            return 0;
        }
        if (got == 0 && first) {  // nothing within the response time-out, as the poll fails
            status.Set(ST_WRITE_FAILED);
            return 0;
        }
        if (got == 0) break;  // silence: the reply is what came
        lastByteAt = NoteLineActivity(*port);
    }
    status.Set(ST_OK);
    return 1;
}
