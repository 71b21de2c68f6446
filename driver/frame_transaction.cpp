// The exchange of the frame reply end (TransactFrame): it sends exactly as Transact does, then
// reads under an interval time-out, each read asking for no more bytes than the nearest
// complete reply still lacks, so that it ends the moment they have arrived.
//
// Why an interval time-out: under Wine on a pty neither of the usual ways to wake on the first
// byte works (WaitCommEvent ends at once without EV_RXCHAR; interval and multiplier MAXDWORD
// make a read that never completes), while the interval time-out behaves as documented for
// Windows: a read ends when its count has arrived, kIntervalMs after the last byte when fewer
// came, or empty at the total time-out.
#include <algorithm>
#include <cstdint>

#include "driver/transaction_steps.h"

using namespace transaction;

namespace {

// A pause between two bytes that ends a read short of its count; the exchange then looks at
// what came and reads on.
constexpr DWORD kIntervalMs = 2;
// The described loop ends on a chunk read that starts 10 ms after the previous one and finds
// nothing within its 30 ms: 40 ms is the shortest silence that ends it. A reply that never
// completes ends on this much silence after its last byte, so it costs no more than there.
constexpr DWORD kSilenceMs = 40;
constexpr DWORD kMaxConstantMs = 0xFFFFFFFEu;

// The port's read time-outs for the exchange; the port's own come back on destruction.
// Nothing happens on a port that is not open (the send then fails).
class ReadTimeouts {
public:
    explicit ReadTimeouts(SerialPort& port) : port_(port) {
        saved_ = port_.IsOpen() && port_.Api().GetCommTimeouts(port_.portHandle, &original_);
    }
    ReadTimeouts(const ReadTimeouts&) = delete;
    ReadTimeouts& operator=(const ReadTimeouts&) = delete;
    ~ReadTimeouts() {
        if (saved_ && port_.IsOpen()) port_.Api().SetCommTimeouts(port_.portHandle, &original_);
    }

    // Reads end on their count, kIntervalMs after a byte, or empty after totalMs.
    void Set(DWORD totalMs) {
        if (!saved_ || !port_.IsOpen()) return;
        COMMTIMEOUTS timeouts = original_;
        timeouts.ReadIntervalTimeout = kIntervalMs;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = totalMs;
        port_.Api().SetCommTimeouts(port_.portHandle, &timeouts);
    }

private:
    SerialPort& port_;
    COMMTIMEOUTS original_{};
    bool saved_ = false;
};

// The time the described poll waits for the first byte: timeout/10 + 1 cycles of 10 ms.
DWORD FirstByteWaitMs(std::uint32_t timeoutMs) {
    const std::uint64_t wait = (std::uint64_t{timeoutMs} / kStepMs + 1) * kStepMs;
    return static_cast<DWORD>(std::min<std::uint64_t>(wait, kMaxConstantMs));
}

}  // namespace

int SerialDriverBase::TransactFrame(ByteBuffer& buffer, std::uint32_t* length,
                                    const MissingReplyBytes& missing) {
    if (portDisabled != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    ReadTimeouts timeouts(*port);
    timeouts.Set(FirstByteWaitMs(timeoutMs));
    if (!SendRequest(*this, buffer, length, kSendTimeoutMs)) return 0;
    StartReply(buffer, length);

    for (bool first = true; RoomLeft(buffer) > 0; first = false) {
        const std::size_t lacking = missing(buffer);
        if (lacking == 0) break;
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(lacking, RoomLeft(buffer)));
        if (ReadOnto(*port, buffer, length, want, &got) != 0) {
            status.Set(ST_READ_FAILED);
            return 0;
        }
        if (got == 0 && first) {  // nothing within the response time-out, as the poll fails
            status.Set(ST_WRITE_FAILED);
            return 0;
        }
        if (got == 0) break;  // silence: the reply is what came
        if (first) timeouts.Set(kSilenceMs - kIntervalMs);
    }
    status.Set(ST_OK);
    return 1;
}
