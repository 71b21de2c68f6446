#include "driver/request_silence.h"

#include <algorithm>
#include <array>
#include <optional>

#include "driver/read_timeouts.h"

namespace {

DWORD WholeMs(std::uint32_t us) { return (us + 999) / 1000; }

// Whole ticks that surely span `us`: a tick count can fall short of the time by up to 1 ms.
DWORD TicksSpanning(std::uint32_t us) { return us == 0 ? 0 : WholeMs(us) + 1; }

struct Quiet {
    std::uint32_t discarded = 0;
    bool reached = false;  // false: the bound ended the wait first, or the port failed
};

// Reads the line until it has been silent for silenceMs since quietSince, or until boundMs have
// passed since start; discards what comes. quietSince moves to the last byte discarded.
Quiet AwaitQuiet(SerialPort& port, DWORD silenceMs, DWORD boundMs, DWORD start,
                 DWORD& quietSince) {
    CommApi& api = port.Api();
    DWORD now = start;
    Quiet quiet;
    std::optional<ReadTimeouts> timeouts;
    std::array<std::uint8_t, 64> sink{};
    while (now - quietSince < silenceMs && now - start < boundMs) {
        if (!timeouts) timeouts.emplace(port);
        timeouts->Set(std::min(silenceMs - (now - quietSince), boundMs - (now - start)));
        DWORD got = 0;
        if (port.Read(sink.data(), static_cast<DWORD>(sink.size()), &got, nullptr, INFINITE) != 0)
            return quiet;
        now = api.GetTickCount();
        if (got > 0) {
            quiet.discarded += got;
            quietSince = now;
        }
    }
    quiet.reached = now - quietSince >= silenceMs;
    return quiet;
}

}  // namespace

DWORD NoteLineActivity(SerialPort& port) {
    LineActivity& line = port.Activity();
    line.lastByteAt = port.Api().GetTickCount();
    line.seen = true;
    line.settled = false;
    return line.lastByteAt;
}

void NoteFailedExchange(SerialPort& port, DWORD now) {
    LineActivity& line = port.Activity();
    line.failed = true;
    line.failedAt = now;
}

std::uint32_t AwaitRequestSilence(SerialDriverBase& driver, bool frameMode) {
    SerialPort& port = *driver.port;
    if (!port.IsOpen()) return 0;
    LineActivity& line = port.Activity();
    // Before the first byte on the line there is nothing to keep apart from.
    const DWORD frameSilence = frameMode && line.seen && !line.settled
                                   ? TicksSpanning(driver.interFrameSilenceUs)
                                   : 0;
    const bool failed = line.failed;
    const DWORD silenceMs = failed ? std::max(kQuietAfterFailureMs, frameSilence) : frameSilence;
    line.failed = false;
    if (silenceMs == 0) return 0;

    const DWORD start = port.Api().GetTickCount();
    // The silence counts from the last byte on the line (the described loop keeps no time of
    // it), and after a failure from the failure at the earliest: a late answer to the failed
    // request may still be on its way.
    DWORD quietSince = frameMode && line.seen ? line.lastByteAt : start;
    if (failed && static_cast<std::int32_t>(line.failedAt - quietSince) > 0)
        quietSince = line.failedAt;
    const Quiet quiet = AwaitQuiet(port, silenceMs, driver.timeoutMs, start, quietSince);
    if (frameMode && quiet.discarded > 0) {
        line.lastByteAt = quietSince;
        line.seen = true;
    }
    return quiet.discarded;
}

std::uint32_t KeepInterFrameSilence(SerialDriverBase& driver) {
    SerialPort& port = *driver.port;
    if (!port.IsOpen()) return 0;
    LineActivity& line = port.Activity();
    const DWORD silenceMs = WholeMs(driver.interFrameSilenceUs);
    if (line.failed || silenceMs == 0) return 0;
    const DWORD start = port.Api().GetTickCount();
    DWORD quietSince = start;
    const Quiet quiet = AwaitQuiet(port, silenceMs, driver.timeoutMs, start, quietSince);
    if (quiet.discarded > 0) line.lastByteAt = quietSince;
    line.settled = quiet.reached;
    return quiet.discarded;
}
