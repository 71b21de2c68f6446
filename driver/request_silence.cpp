#include "driver/request_silence.h"

#include <algorithm>
#include <array>
#include <optional>

#include "driver/line_clock.h"
#include "driver/read_timeouts.h"

namespace {

DWORD WholeMs(std::uint32_t us) { return (us + 999) / 1000; }

// Whole ticks that surely span `us`: a tick count can fall short of the time by up to 1 ms.
DWORD TicksSpanning(std::uint32_t us) { return us == 0 ? 0 : WholeMs(us) + 1; }

// Reads the line until it has been silent for silenceMs since quietSince and listenMs have
// passed since start, or until boundMs have passed since start; discards what comes and
// returns its count. quietSince moves to the last byte discarded, which the line notes.
std::uint32_t AwaitQuiet(SerialPort& port, DWORD silenceMs, DWORD listenMs, DWORD boundMs,
                         DWORD start, DWORD& quietSince) {
    CommApi& api = port.Api();
    DWORD now = start;
    std::uint32_t discarded = 0;
    std::optional<ReadTimeouts> timeouts;
    std::array<std::uint8_t, 64> sink{};
    while ((now - quietSince < silenceMs || now - start < listenMs) && now - start < boundMs) {
        if (!timeouts) timeouts.emplace(port);
        const DWORD silenceLeft = now - quietSince < silenceMs ? silenceMs - (now - quietSince) : 0;
        const DWORD listenLeft = now - start < listenMs ? listenMs - (now - start) : 0;
        timeouts->Set(std::min(std::max(silenceLeft, listenLeft), boundMs - (now - start)));
        DWORD got = 0;
        if (port.Read(sink.data(), static_cast<DWORD>(sink.size()), &got, nullptr, INFINITE) != 0)
            return discarded;
        if (got > 0) {
            discarded += got;
            now = quietSince = NoteLineActivity(port);
        } else {
            now = api.GetTickCount();
        }
    }
    return discarded;
}

// Reads the line until it has been silent for silenceUs since its last byte, or until boundMs
// have passed; discards what comes and returns its count.
std::uint32_t AwaitFrameSilence(SerialPort& port, std::uint32_t silenceUs, DWORD boundMs) {
    const LineActivity& line = port.Activity();
    const std::int64_t bound = LineMicros(port.Api()) + std::int64_t{boundMs} * 1000;
    ReadTimeouts timeouts(port);
    std::array<std::uint8_t, 64> sink{};
    std::uint32_t discarded = 0;
    for (;;) {
        DWORD got = 0;
        const std::int64_t end = std::min(line.lastByteUs + silenceUs, bound);
        if (ReadBefore(port, timeouts, end, sink.data(), static_cast<DWORD>(sink.size()), &got) !=
                0 ||
            got == 0)
            return discarded;
        discarded += got;
        NoteLineActivity(port);
    }
}

}  // namespace

DWORD NoteLineActivity(SerialPort& port) {
    LineActivity& line = port.Activity();
    // The microseconds first: a tick read right after them is no busy wait.
    line.lastByteUs = LineMicros(port.Api());
    line.lastByteAt = port.Api().GetTickCount();
    line.seen = true;
    line.settled = false;
    return line.lastByteAt;
}

void NoteFailedExchange(SerialPort& port, DWORD now, bool unanswered) {
    LineActivity& line = port.Activity();
    line.failed = true;
    line.failedAt = now;
    line.unanswered = unanswered;
}

std::uint32_t AwaitRequestSilence(SerialDriverBase& driver, bool frameMode) {
    SerialPort& port = *driver.port;
    if (!port.IsOpen()) return 0;
    LineActivity& line = port.Activity();
    // Before the first byte on the line there is nothing to keep apart from.
    const bool frameSilence = frameMode && line.seen && !line.settled;
    const bool failed = line.failed;
    // A write goes on a quiet line only, so that no earlier confirmation can stand for it, and
    // so does the request after it, which a late copy of its confirmation would meet.
    const bool quiet = failed || driver.exchangeShape.write || line.wrote;
    line.wrote = driver.exchangeShape.write;
    line.failed = false;
    if (!quiet)
        return frameSilence ? AwaitFrameSilence(port, driver.interFrameSilenceUs, driver.timeoutMs)
                            : 0;
    const DWORD silenceMs = std::max(kQuietAfterFailureMs,
                                     frameSilence ? TicksSpanning(driver.interFrameSilenceUs) : 0);
    // After an exchange that got no byte, its answer may still come up to a response time-out
    // late: the line is listened to for that long after the failure.
    const DWORD start = port.Api().GetTickCount();
    const DWORD sinceFailure = start - line.failedAt;
    const DWORD listenMs = failed && line.unanswered && sinceFailure < driver.timeoutMs
                               ? driver.timeoutMs - sinceFailure
                               : 0;

    // The silence counts from the last byte on the line, and after a failure from the failure
    // at the earliest: a late answer to the failed request may still be on its way.
    DWORD quietSince = line.seen ? line.lastByteAt : start;
    if (failed && static_cast<std::int32_t>(line.failedAt - quietSince) > 0)
        quietSince = line.failedAt;
    const DWORD boundMs = static_cast<DWORD>(
        std::min<std::uint64_t>(std::uint64_t{listenMs} + driver.timeoutMs, 0xFFFFFFFEu));
    return AwaitQuiet(port, silenceMs, listenMs, boundMs, start, quietSince);
}
