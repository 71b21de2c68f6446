#include "driver/transaction_steps.h"

#include <cstddef>

namespace transaction {
namespace {

constexpr DWORD kTurnaroundMs = 5;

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

}  // namespace transaction
