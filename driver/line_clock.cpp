#include "driver/line_clock.h"

#include <algorithm>

std::int64_t LineMicros(CommApi& api) {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    if (!api.QueryPerformanceCounter(&count) || !api.QueryPerformanceFrequency(&frequency) ||
        frequency.QuadPart <= 0)
        return std::int64_t{api.GetTickCount()} * 1000;
    const std::int64_t f = frequency.QuadPart;
    return count.QuadPart / f * 1'000'000 + count.QuadPart % f * 1'000'000 / f;
}

DWORD ReadBefore(SerialPort& port, ReadTimeouts& timeouts, std::int64_t deadline,
                 std::uint8_t* into, DWORD want, DWORD* got) {
    CommApi& api = port.Api();
    *got = 0;
    std::int64_t now = LineMicros(api);
    bool waited = false;
    for (; deadline - now >= 1000; now = LineMicros(api), waited = true) {
        // Rounded down: a read time-out never runs past the deadline.
        timeouts.Set(
            static_cast<DWORD>(std::min<std::int64_t>((deadline - now) / 1000, 0xFFFFFFFEu)));
        const DWORD result = port.Read(into, want, got, nullptr, INFINITE);
        if (result != 0 || *got > 0) return result;
    }
    // A read that ended empty past the deadline has watched the line up to it.
    if (waited && now >= deadline) return 0;
    while (now < deadline) now = LineMicros(api);
    DWORD errors = 0;
    COMSTAT stat{};
    if (!port.IsOpen() || !api.ClearCommError(port.portHandle, &errors, &stat) || stat.cbInQue == 0)
        return 0;
    timeouts.Set(1);  // the bytes are there: the read ends on its count at once
    return port.Read(into, std::min(want, stat.cbInQue), got, nullptr, INFINITE);
}
