// Modbus RTU frames: requests, the read-reply scan, write confirmations and unpacking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace modbus {

inline constexpr std::uint8_t kReadCoils = 1;
inline constexpr std::uint8_t kReadInputs = 2;
inline constexpr std::uint8_t kReadHoldingRegisters = 3;
inline constexpr std::uint8_t kReadInputRegisters = 4;
inline constexpr std::uint8_t kWriteCoil = 5;
inline constexpr std::uint8_t kWriteRegister = 6;
inline constexpr std::uint8_t kWriteRegisters = 16;

inline constexpr std::uint16_t kCoilOn = 0xFF00;

// Function 5, 6 or 16.
bool IsWriteFunction(std::uint8_t function);

// Reply shapes: an exception reply is station, function | kExceptionBit, code, CRC; a read
// reply station, function, byte count, data, CRC; a write confirmation station, function, two
// words, CRC.
inline constexpr std::uint8_t kExceptionBit = 0x80;
inline constexpr std::size_t kExceptionReplyLength = 5;
inline constexpr std::size_t kReadReplyOverhead = 5;
inline constexpr std::size_t kWriteReplyLength = 8;

// Whether the two bytes at crcOffset are the CRC of the bytes before them.
bool HasCrcAt(std::span<const std::uint8_t> bytes, std::size_t crcOffset);

// A request, built on the stack: at most 13 bytes.
struct Frame {
    std::array<std::uint8_t, 13> bytes{};
    std::uint32_t length = 0;

    std::span<const std::uint8_t> View() const { return {bytes.data(), length}; }
};

// Function 1, 2, 3 or 4: station, function, first address, quantity, CRC.
Frame ReadRequest(std::uint8_t station, std::uint8_t function, std::uint16_t first,
                  std::uint16_t quantity);
// Function 5 or 6: station, function, address, value, CRC.
Frame SingleWriteRequest(std::uint8_t station, std::uint8_t function, std::uint16_t address,
                         std::uint16_t value);
// Function 16 over two registers: the register at `first` gets the high 16 bits.
Frame DoubleWriteRequest(std::uint8_t station, std::uint16_t first, std::uint32_t value);

// The byte count of the read reply that answers a function 1..4 request: 2 x quantity for
// registers, quantity / 8 rounded up for bits.
std::size_t ReadReplyByteCount(const Frame& request);

// The bytes of the longest frame that can answer the request: its read reply or write
// confirmation, or an exception reply.
std::size_t LongestAnswer(const Frame& request);

// How strictly the received bytes are one frame. With `whole` (the frame reply end, whose run
// ends on the inter-frame silence), the run that holds the answer holds nothing else that is or
// begins a frame of an answer's shape: no damaged or cut frame of the station and function, no
// other station's frame of the answer's shape; stray bytes and identical copies may still come
// with it. `early`: the run's first bytes came at the line's pace while the request was still
// on the wire, so no answer begins among them; a frame that does voids the run. The request's
// own bytes (an adapter's echo) are no frame of the run.
struct Framing {
    bool whole = false;
    std::size_t early = 0;
    std::span<const std::uint8_t> request{};
};

// Finds the read reply that answers a request of station/function for `byteCount` data bytes
// (station, function and byte count as asked, good CRC) and returns its data bytes; frames that
// do not answer are passed over. False when none answers, when the bytes hold two answering
// frames (read or exception replies) that differ (identical copies are one answer), and when
// they break `framing`. Reads nothing beyond `received`.
bool FindReadReply(std::span<const std::uint8_t> received, std::uint8_t station,
                   std::uint8_t function, std::size_t byteCount,
                   std::span<const std::uint8_t>& data, Framing framing = {});

// True when the received bytes hold the device's confirmation of a write request: the echo of
// a function 5 or 6 request, or for function 16 its station, function, first address and
// register count with a good CRC. Stray bytes before or after it are ignored; any other frame
// of a confirmation's or an exception reply's shape from the station makes it no answer, and
// so does a break of `framing`.
bool IsWriteConfirmed(const Frame& request, std::span<const std::uint8_t> received,
                      Framing framing = {});

// How many more bytes the received ones need at least to hold a complete frame that answers
// the request; 0 when they hold one: for a read request a reply that FindReadReply accepts, for
// a write request its confirmation, for either an exception reply (station, function | 0x80,
// code, CRC). An answering frame still arriving is waited for: exception-shaped bytes inside
// it do not end it. Never more than any answering frame still needs. A frame that begins among
// the first `early` bytes (see Framing) answers nothing and ends nothing.
struct ReplyProgress {
    std::size_t missing = 0;
    bool answerArriving = false;  // a frame that answers the request has begun, incomplete
    bool strayBytesOnly = false;  // a byte or three that begin no frame: the answer may follow
};
ReplyProgress MissingReplyBytes(const Frame& request, std::span<const std::uint8_t> received,
                                std::size_t early = 0);

// Item 8j + k is bit k of data byte j: 8 values of 0 or 1 per byte.
std::vector<std::int32_t> UnpackBits(std::span<const std::uint8_t> data);
// Registers high byte first; an odd last byte is ignored.
std::vector<std::int32_t> UnpackRegisters(std::span<const std::uint8_t> data);
// Pair j is register j + 1 as the high and register j as the low 16 bits.
std::vector<std::int32_t> FormPairs(const std::vector<std::int32_t>& registers);

}  // namespace modbus
