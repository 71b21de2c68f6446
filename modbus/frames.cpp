/*
 * Builds Modbus RTU requests and judges the bytes that come back. Header and PutWord lay a request
 * out and AppendCrc closes it. MissingReplyBytes judges a run that is still arriving and says how
 * much to wait for; FindReadReply and IsWriteConfirmed judge the run as given and share
 * FindCandidates, so reads and writes follow the same rules on copies, conflicting frames and
 * framing. The unpackers then turn data bytes into 32-bit items. The reply functions keep no
 * state, and the data they return is a view into the caller's bytes.
 */
#include "modbus/frames.h"

#include <algorithm>

#include "modbus/modbus_rtu_driver.h"

// The CRC is formed bit by bit with the reflected polynomial 0xA001. It starts within 16 bits and
// only shifts right, so crc >> 8 is the high byte without a mask. A length of 0 gives 0xFFFF.
std::uint32_t ModbusRtuDriver::Crc16(const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t crc = 0xFFFF;
    for (std::uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return crc;
}

namespace modbus {
namespace {

void PutWord(Frame& frame, std::uint16_t word) {
    frame.bytes[frame.length++] = static_cast<std::uint8_t>(word >> 8);
    frame.bytes[frame.length++] = static_cast<std::uint8_t>(word);
}

// The CRC goes out low byte first, the opposite of PutWord. It covers the bytes written so far, so
// this must be the last append.
void AppendCrc(Frame& frame) {
    const std::uint32_t crc = ModbusRtuDriver::Crc16(frame.bytes.data(), frame.length);
    frame.bytes[frame.length++] = static_cast<std::uint8_t>(crc);
    frame.bytes[frame.length++] = static_cast<std::uint8_t>(crc >> 8);
}

Frame Header(std::uint8_t station, std::uint8_t function, std::uint16_t address,
             std::uint16_t word) {
    Frame frame;
    frame.bytes[frame.length++] = station;
    frame.bytes[frame.length++] = function;
    PutWord(frame, address);
    PutWord(frame, word);
    return frame;
}

// The shortest reply: an exception reply, or a read reply of one data byte.
constexpr std::size_t kShortestReply = kExceptionReplyLength;
// A read reply's byte count is one byte: a larger count has no reply frame.
constexpr std::size_t kLargestByteCount = 0xFF;

Frame Confirmation(const Frame& request) {
    // Functions 5 and 6 echo the request; function 16 answers with its first six bytes.
    Frame expected = Header(request.bytes[0], request.bytes[1], 0, 0);
    // Bytes 2 to 5 are copied as they stand. For function 16 they are the first address and
    // register count; the byte count and values stay out, so the CRC has to be formed anew.
    std::copy_n(request.bytes.begin() + 2, 4, expected.bytes.begin() + 2);
    AppendCrc(expected);
    return expected;
}

// The frames in `received` that may answer a request of station/function: replies of
// `replyLength` bytes (with `byteCount` as their third byte, if given) and exception replies,
// scanned from the front; a frame that starts inside one found before is part of its data.
struct Candidates {
    // A view into the received bytes, valid only as long as they are.
    std::span<const std::uint8_t> first;
    bool any = false;
    bool differ = false;  // two of them are not byte for byte the same
    bool broken = false;  // the bytes break the framing asked for
};

// A frame of the answer's shape from the station, or of another station: that begins at the
// front of `rest`, whole or not.
bool AnswerShaped(std::span<const std::uint8_t> rest, std::uint8_t station, std::uint8_t function,
                  std::size_t replyLength, int byteCount) {
    if (rest.size() < 2) return false;
    // From the asked station no CRC or length is required, so that a damaged or cut frame counts
    // too. Another station's frame must be complete with a good CRC, or chance bytes would match.
    if (rest[0] == station) return rest[1] == function || rest[1] == (function | kExceptionBit);
    return rest.size() >= replyLength && rest[1] == function &&
           (byteCount < 0 || rest[2] == byteCount) && HasCrcAt(rest, replyLength - 2);
}

Candidates FindCandidates(std::span<const std::uint8_t> received, std::uint8_t station,
                          std::uint8_t function, std::size_t replyLength, int byteCount,
                          Framing framing) {
    Candidates found;
    for (std::size_t i = 0; i < received.size();) {
        const auto rest = received.subspan(i);
        std::span<const std::uint8_t> frame;
        // Another station's byte, or too few bytes left for the shortest reply, leaves `frame`
        // empty. This check also makes reading rest[1] and rest[2] below valid.
        if (rest[0] != station || rest.size() < kExceptionReplyLength) {
        } else if (rest.size() >= replyLength && rest[1] == function &&
                   (byteCount < 0 || rest[2] == byteCount) && HasCrcAt(rest, replyLength - 2)) {
            frame = rest.first(replyLength);
        } else if (rest[1] == (function | kExceptionBit) &&
                   HasCrcAt(rest, kExceptionReplyLength - 2)) {
            frame = rest.first(kExceptionReplyLength);
        }
        const auto echo = framing.request;
        // The echo is stepped over whole, as its station and function bytes would otherwise look
        // like a damaged answer. Only an echo that is no answer gets here: that of a function 5 or
        // 6 request equals its confirmation and was taken as a frame above.
        if (frame.empty() && framing.whole && !echo.empty() && rest.size() >= echo.size() &&
            std::equal(echo.begin(), echo.end(), rest.begin())) {
            i += echo.size();
            continue;
        }
        if (frame.empty()) {
            found.broken = found.broken || (framing.whole && AnswerShaped(rest, station, function,
                                                                          replyLength, byteCount));
            ++i;
            continue;
        }
        // This holds without `whole` too: with early = 3, a frame starting at index 2 voids the
        // run and one at index 3 does not.
        found.broken = found.broken || i < framing.early;
        if (!found.any) {
            found.first = frame;
            found.any = true;
        } else if (!std::equal(frame.begin(), frame.end(), found.first.begin(),
                               found.first.end())) {
            found.differ = true;
        }
        i += frame.size();
    }
    return found;
}

}  // namespace

// The caller must make sure that at least crcOffset + 2 bytes are there; nothing is checked here.
bool HasCrcAt(std::span<const std::uint8_t> bytes, std::size_t crcOffset) {
    const std::uint32_t crc =
        ModbusRtuDriver::Crc16(bytes.data(), static_cast<std::uint32_t>(crcOffset));
    return bytes[crcOffset] == (crc & 0xFF) && bytes[crcOffset + 1] == (crc >> 8);
}

bool IsWriteFunction(std::uint8_t function) {
    return function == kWriteCoil || function == kWriteRegister || function == kWriteRegisters;
}

Frame ReadRequest(std::uint8_t station, std::uint8_t function, std::uint16_t first,
                  std::uint16_t quantity) {
    Frame frame = Header(station, function, first, quantity);
    AppendCrc(frame);
    return frame;
}

Frame SingleWriteRequest(std::uint8_t station, std::uint8_t function, std::uint16_t address,
                         std::uint16_t value) {
    Frame frame = Header(station, function, address, value);
    AppendCrc(frame);
    return frame;
}

// This request fills a Frame exactly: 6 header bytes, the byte count, 4 value bytes and 2 CRC
// bytes make 13.
Frame DoubleWriteRequest(std::uint8_t station, std::uint16_t first, std::uint32_t value) {
    Frame frame = Header(station, kWriteRegisters, first, 2);
    frame.bytes[frame.length++] = 4;
    PutWord(frame, static_cast<std::uint16_t>(value >> 16));
    PutWord(frame, static_cast<std::uint16_t>(value));
    AppendCrc(frame);
    return frame;
}

// A quantity of 10 gives (10 + 7) / 8 = 2 bytes for bits and 20 bytes for registers.
std::size_t ReadReplyByteCount(const Frame& request) {
    const std::size_t quantity = std::size_t{request.bytes[4]} << 8 | request.bytes[5];
    const bool bits = request.bytes[1] == kReadCoils || request.bytes[1] == kReadInputs;
    return bits ? (quantity + 7) / 8 : 2 * quantity;
}

std::size_t LongestAnswer(const Frame& request) {
    if (IsWriteFunction(request.bytes[1])) return kWriteReplyLength;
    const std::size_t byteCount = ReadReplyByteCount(request);
    // 127 registers need a count of 254, which fits its byte; 128 would need 256, so only an
    // exception reply can come.
    if (byteCount > kLargestByteCount) return kExceptionReplyLength;  // nothing else can answer
    return std::max(kExceptionReplyLength, byteCount + kReadReplyOverhead);
}

bool FindReadReply(std::span<const std::uint8_t> received, std::uint8_t station,
                   std::uint8_t function, std::size_t byteCount,
                   std::span<const std::uint8_t>& data, Framing framing) {
    if (byteCount > kLargestByteCount) return false;
    const Candidates found =
        FindCandidates(received, station, function, byteCount + kReadReplyOverhead,
                       static_cast<int>(byteCount), framing);
    // An exception reply is a candidate as well, so it ends here as false, and next to a read
    // reply it makes the two differ. `data` is left untouched on every false.
    if (!found.any || found.differ || found.broken || found.first[1] != function) return false;
    data = found.first.subspan(3, byteCount);
    return true;
}

bool IsWriteConfirmed(const Frame& request, std::span<const std::uint8_t> received,
                      Framing framing) {
    const Frame expected = Confirmation(request);
    const auto confirmation = expected.View();
    // The -1 turns the third-byte check off: in a confirmation that byte belongs to the address. A
    // well-formed reply for another address is thus still a candidate and fails the comparison
    // below.
    const Candidates found = FindCandidates(received, request.bytes[0], request.bytes[1],
                                            kWriteReplyLength, -1, framing);
    return found.any && !found.differ && !found.broken &&
           std::equal(confirmation.begin(), confirmation.end(), found.first.begin(),
                      found.first.end());
}

ReplyProgress MissingReplyBytes(const Frame& request, std::span<const std::uint8_t> received,
                                std::size_t early) {
    const std::uint8_t station = request.bytes[0];
    const std::uint8_t function = request.bytes[1];
    const bool write = IsWriteFunction(function);
    const std::size_t byteCount = write ? 0 : ReadReplyByteCount(request);
    const std::size_t answerLength = write ? kWriteReplyLength : byteCount + kReadReplyOverhead;
    const Frame confirmation = write ? Confirmation(request) : Frame{};

    // Scans each place where an answering frame may begin. One that is complete ends the
    // exchange, unless it lies inside an answer that began earlier and is still arriving.
    const std::size_t length = received.size();
    // The smallest need over all possible starts is kept, beginning with 5 for an answer not yet
    // begun. For a read of 2 registers (9 bytes), with no later byte equal to the station, 3
    // received bytes still give 5 and 7 give 2.
    std::size_t fewest = kShortestReply;
    bool answerArriving = false;
    bool candidate = false;
    for (std::size_t i = 0; i < length; ++i) {
        if (received[i] != station) continue;
        const auto rest = received.subspan(i);
        candidate = true;
        if (rest.size() == 1) {
            // A lone station byte may begin an exception reply, which needs 4 more.
            fewest = std::min(fewest, kShortestReply - 1);
        } else if (rest[1] == (function | kExceptionBit)) {
            if (rest.size() < kExceptionReplyLength)
                fewest = std::min(fewest, kExceptionReplyLength - rest.size());
            else if (!answerArriving && i >= early && HasCrcAt(rest, kExceptionReplyLength - 2))
                return {};
        } else if (rest[1] == function && (write || rest.size() < 3 || rest[2] == byteCount)) {
            // With fewer than 3 bytes the count has not come yet, so the frame is taken as the
            // answer until the count says otherwise. A complete frame that fails the check below
            // is passed over and the scan goes on at the next byte.
            if (rest.size() < answerLength) {
                fewest = std::min(fewest, answerLength - rest.size());
                answerArriving = true;
            } else if (i >= early && (write ? std::equal(confirmation.View().begin(),
                                                         confirmation.View().end(), rest.begin())
                                            : HasCrcAt(rest, byteCount + 3))) {
                return {};
            }
        }
    }
    constexpr std::size_t kShortestFrame = 4;  // station, function, CRC
    // Two bytes that both differ from the station give 5 missing and strayBytesOnly set; from four
    // bytes on it stays false.
    return {fewest, answerArriving, !candidate && length > 0 && length < kShortestFrame};
}

// Whole bytes are unpacked, so the result may be longer than the quantity asked for: 10 coils come
// in 2 bytes and give 16 items, the last 6 being padding.
std::vector<std::int32_t> UnpackBits(std::span<const std::uint8_t> data) {
    std::vector<std::int32_t> bits;
    bits.reserve(data.size() * 8);
    for (std::uint8_t byte : data)
        for (int k = 0; k < 8; ++k) bits.push_back((byte >> k) & 1);
    return bits;
}

// Values are unsigned, 0 to 65535: bytes 0x12 0x34 give 4660, and 0xFF 0xFF gives 65535, not -1.
std::vector<std::int32_t> UnpackRegisters(std::span<const std::uint8_t> data) {
    std::vector<std::int32_t> registers(data.size() / 2);
    for (std::size_t j = 0; j < registers.size(); ++j)
        registers[j] = data[2 * j] * 256 + data[2 * j + 1];
    return registers;
}

// Pairs overlap, so a 32-bit item exists for each register but the last: registers 1, 2, 3 give
// 131073 (2 << 16 | 1) and 196610 (3 << 16 | 2).
std::vector<std::int32_t> FormPairs(const std::vector<std::int32_t>& registers) {
    std::vector<std::int32_t> pairs;
    // This also keeps size() - 1 from wrapping round on an empty list.
    if (registers.size() < 2) return pairs;
    pairs.resize(registers.size() - 1);
    for (std::size_t j = 0; j < pairs.size(); ++j)
        pairs[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(registers[j + 1]) << 16 |
                                             static_cast<std::uint32_t>(registers[j]));
    return pairs;
}

}  // namespace modbus
