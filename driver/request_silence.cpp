#include "driver/request_silence.h"

#include <algorithm>
#include <array>
#include <optional>

#include "driver/read_timeouts.h"

namespace {

// Whole ticks that surely span `us`: a tick count can fall short of the time by up to 1 ms.
DWORD TicksSpanning(std::uint32_t us) { return us == 0 ? 0 : (us + 999) / 1000 + 1; }

}  // namespace

DWORD NoteLineActivity(SerialPort& port) {
    LineActivity& line = port.Activity();
    line.lastByteAt = port.Api().GetTickCount();
    line.seen = true;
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
    const DWORD frameSilence =
        frameMode && line.seen ? TicksSpanning(driver.interFrameSilenceUs) : 0;
    const bool failed = line.failed;
    const DWORD silenceMs = failed ? std::max(kQuietAfterFailureMs, frameSilence) : frameSilence;
    line.failed = false;
    if (silenceMs == 0) return 0;

    CommApi& api = port.Api();
    const DWORD start = api.GetTickCount();
    // The silence counts from the last byte on the line (the described loop keeps no time of
    // it), and after a failure from the failure at the earliest: a late answer to the failed
    // request may still be on its way.
    DWORD quietSince = frameMode && line.seen ? line.lastByteAt : start;
    if (failed && static_cast<std::int32_t>(line.failedAt - quietSince) > 0)
        quietSince = line.failedAt;
    DWORD now = start;
    std::uint32_t discarded = 0;
    std::optional<ReadTimeouts> timeouts;
    std::array<std::uint8_t, 64> sink{};
    while (now - quietSince < silenceMs && now - start < driver.timeoutMs) {
        if (!timeouts) timeouts.emplace(port);
        timeouts->Set(std::min(silenceMs - (now - quietSince), driver.timeoutMs - (now - start)));
        DWORD got = 0;
        if (port.Read(sink.data(), static_cast<DWORD>(sink.size()), &got, nullptr, INFINITE) != 0)
            break;
        now = api.GetTickCount();
        if (got > 0) {
            discarded += got;
            quietSince = now;
        }
    }
    if (frameMode && discarded > 0) {
        line.lastByteAt = quietSince;
        line.seen = true;
    }
    return discarded;
}
