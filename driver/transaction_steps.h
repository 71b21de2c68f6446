// The steps that the request/response transactions of SerialDriverBase share.
#pragma once

#include <array>
#include <cstdint>

#include "driver/serial_driver_base.h"

namespace transaction {

inline constexpr DWORD kSendTimeoutMs = 2000;
inline constexpr DWORD kStepMs = 10;
inline constexpr DWORD kChunkSize = 10;
// The silence that ends a reply of the described loop: a chunk read 10 ms after the previous
// one that finds nothing within its 30 ms.
inline constexpr DWORD kEndingSilenceMs = 40;

// The request as it went out, kept while the reply takes its place in the buffer, and what
// came while it was still on the wire.
struct SentRequest {
    std::array<std::uint8_t, kLongestFrame> bytes{};
    std::size_t size = 0;
    DWORD sendAt = 0;  // tick taken just before the send
    std::array<std::uint8_t, kLongestFrame> early{};
    std::size_t earlySize = 0;     // bytes that came within the request's wire time
    std::size_t echoedPrefix = 0;  // of them, the request's own first bytes (Echo off)
};
SentRequest RememberRequest(SerialDriverBase& driver, const ByteBuffer& buffer,
                            std::uint32_t length);

void ClearReply(ByteBuffer& buffer, std::uint32_t* length);
// The reply starts here: the request is dropped, room for the longest reply is made once.
void StartReply(ByteBuffer& buffer, std::uint32_t* length);
// Bytes the reply may still take; a reply never grows beyond kLongestFrame.
DWORD RoomLeft(const ByteBuffer& buffer);
// Reads up to want bytes onto the end of the reply with read(into, want, got); a failed read
// adds nothing. 0 or the port's error code.
template <class Read>
DWORD ReadOntoWith(ByteBuffer& buffer, std::uint32_t* length, DWORD want, DWORD* got, Read read) {
    const std::size_t before = buffer.size();
    buffer.resize(before + want);
    *got = 0;
    const DWORD result = read(buffer.data() + before, want, got);
    if (result != 0) *got = 0;
    buffer.resize(before + *got);
    *length = static_cast<std::uint32_t>(buffer.size());
    return result;
}
// ReadOntoWith a plain read under the port's time-outs.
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

// With Echo off: reads what arrives within the request's own wire time from the start of the
// send. The request's own first bytes (at least half of them), come no faster than the line
// carries them, are its echo from the adapter: counted in lineNotes.earlyBytes and never part
// of the answer. Any other bytes are kept for the reply (on a virtual line, without wire time,
// the whole answer comes that early), and so are bytes a read returned only after the window;
// those that came one by one within it are noted in lineNotes.earlyRun once the port has shown
// its wire time (LineActivity::wireTimed): no answer begins there. Nothing early, or only the
// echo, is noted as lineNotes.quietOnWire.
struct EarlyBytes {
    bool kept = false;  // bytes were kept for the reply
    DWORD spentMs = 0;  // from the end of the send to the end of the wait
    bool lost = false;  // the port's queue could no longer be asked: the port is gone
};
// `sentAt`: the tick at the end of the send.
EarlyBytes TakeEarlyBytes(SerialDriverBase& driver, SentRequest& sent, DWORD sentAt);
// Starts the reply with the bytes TakeEarlyBytes kept.
void StartReplyWithEarlyBytes(const SentRequest& sent, ByteBuffer& buffer, std::uint32_t* length);
// After the reply was collected: the rest of an echo that began early (its last bytes come just
// after the request's wire time) is taken off the front of the reply and counted with it.
void TakeEchoTail(SerialDriverBase& driver, const SentRequest& sent, ByteBuffer& buffer,
                  std::uint32_t* length);

// The longest an exchange takes from the end of its send, whatever arrives: the wait for the
// first byte, the time the longest answer takes to arrive and be read in 10-byte steps, and the
// silence that ends it. Past it, bytes that still come fail the exchange (lineNotes.unended).
DWORD ExchangeBoundMs(const SerialDriverBase& driver);
// The part of it after the first byte of the reply: the longest answer's arrival in 10-byte
// steps and the silence that ends it.
DWORD ReplyBoundMs(const SerialDriverBase& driver);

}  // namespace transaction
