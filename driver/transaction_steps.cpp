#include "driver/transaction_steps.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "driver/read_timeouts.h"
#include "driver/request_silence.h"

namespace transaction {
namespace {

constexpr DWORD kTurnaroundMs = 5;
constexpr DWORD kMaxConstantMs = 0xFFFFFFFEu;

// RTS switching on a port that is still open; a port closed by a sharer is left alone.
void EscapeRts(SerialPort& port, DWORD function) {
    if (port.IsOpen()) port.Api().EscapeCommFunction(port.portHandle, function);
}

bool SwitchesRts(std::int32_t portMode) { return portMode == 1 || portMode == 2; }

// Bytes still waiting from before the request cannot answer it: a late reply to an earlier
// request, or a backlog of line noise. They are dropped, so that neither is taken for (or
// crowds out) this request's reply.
void DropStaleInput(SerialPort& port) {
    if (port.IsOpen()) port.Api().PurgeComm(port.portHandle, PURGE_RXCLEAR);
}

}  // namespace

void ClearReply(ByteBuffer& buffer, std::uint32_t* length) {
    buffer.clear();
    *length = 0;
}

void StartReply(ByteBuffer& buffer, std::uint32_t* length) {
    ClearReply(buffer, length);
    buffer.reserve(kLongestFrame);
}

DWORD RoomLeft(const ByteBuffer& buffer) {
    return static_cast<DWORD>(kLongestFrame - buffer.size());
}

DWORD ReadOnto(SerialPort& port, ByteBuffer& buffer, std::uint32_t* length, DWORD want,
               DWORD* got) {
    const std::size_t before = buffer.size();
    buffer.resize(before + want);
    *got = 0;
    const DWORD result = port.Read(buffer.data() + before, want, got, nullptr, INFINITE);
    if (result != 0) *got = 0;
    buffer.resize(before + *got);
    *length = static_cast<std::uint32_t>(buffer.size());
    return result;
}

bool SendRequest(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length,
                 DWORD timeoutMs) {
    SerialPort& port = *driver.port;
    const bool rts = SwitchesRts(driver.portMode);
    DropStaleInput(port);
    if (rts) EscapeRts(port, SETRTS);
    if (port.Write(buffer.data(), *length, nullptr, nullptr, timeoutMs) != 0) {
        ClearReply(buffer, length);
        driver.status.Set(ST_WRITE_FAILED);
        return false;
    }
    if (rts) {
        driver.BusyWait(kTurnaroundMs);
        EscapeRts(port, CLRRTS);
    }
    return true;
}

DWORD FirstByteWaitMs(std::uint32_t timeoutMs) {
    const std::uint64_t wait = (std::uint64_t{timeoutMs} / kStepMs + 1) * kStepMs;
    return static_cast<DWORD>(std::min<std::uint64_t>(wait, kMaxConstantMs));
}

bool TakeEcho(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length) {
    SerialPort& port = *driver.port;
    const std::size_t size = std::min<std::size_t>(*length, buffer.size());
    std::array<std::uint8_t, kLongestFrame> echo{};
    std::size_t have = 0;
    {
        ReadTimeouts timeouts(port);
        timeouts.Set(FirstByteWaitMs(driver.timeoutMs));
        while (have < size) {
            DWORD got = 0;
            if (port.Read(echo.data() + have, static_cast<DWORD>(size - have), &got, nullptr,
                          INFINITE) != 0 ||
                got == 0)
                break;
            have += got;
        }
    }
    if (have > 0) NoteLineActivity(port);
    const bool same = std::equal(echo.begin(), echo.begin() + have, buffer.begin());
    if (have == size && same) return true;
    driver.lineNotes.collision = !same;
    ClearReply(buffer, length);
    driver.status.Set(ST_WRITE_FAILED);
    return false;
}

}  // namespace transaction
