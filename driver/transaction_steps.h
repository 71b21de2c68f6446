// The steps that the request/response transactions of SerialDriverBase share.
#pragma once

#include <cstdint>

#include "driver/serial_driver_base.h"

namespace transaction {

inline constexpr DWORD kSendTimeoutMs = 2000;
inline constexpr DWORD kStepMs = 10;

void ClearReply(ByteBuffer& buffer, std::uint32_t* length);
// The reply starts here: the request is dropped, room for the longest reply is made once.
void StartReply(ByteBuffer& buffer, std::uint32_t* length);
// Bytes the reply may still take; a reply never grows beyond kLongestFrame.
DWORD RoomLeft(const ByteBuffer& buffer);
// Reads up to want bytes onto the end of the reply. 0 or the port's error code.
DWORD ReadOnto(SerialPort& port, ByteBuffer& buffer, std::uint32_t* length, DWORD want, DWORD* got);
// Empties the receive queue, then sends the request with RTS raised around it when the port
// mode asks for it. On failure the buffer is emptied, ST_WRITE_FAILED is left and RTS stays
// raised.
bool SendRequest(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length,
                 DWORD timeoutMs);
// The time the described poll waits for the first byte: timeout/10 + 1 cycles of 10 ms.
DWORD FirstByteWaitMs(std::uint32_t timeoutMs);
// With the Echo setting on, right after the send: takes exactly the request's bytes (still in
// the buffer) off the line, waiting for them as long as for a first reply byte. False (buffer
// emptied, ST_WRITE_FAILED left) when they did not all come or differ; a difference means that
// another transmitter was on the line and is noted as a collision.
bool TakeEcho(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length);

}  // namespace transaction
