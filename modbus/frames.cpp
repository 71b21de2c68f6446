/*
 * Builds request frames and tests received bytes against the request they should answer. A frame
 * is filled from front to back, its length serving as the write position, so the CRC has to be
 * appended last. Received bytes may have stray ones around the reply, so a match on station and
 * function counts only once its CRC agrees. The wait for a reply and the reading of it share these
 * tests. The data of an accepted read reply is then unpacked into bits, registers or overlapping
 * register pairs.
 */
#include "modbus/frames.h"

#include <algorithm>

#include "modbus/modbus_rtu_driver.h"

// The value starts in 16 bits and is only shifted right or combined with a 16-bit constant, so the
// upper half of the result is zero. A length of 0 returns 0xFFFF.
std::uint32_t ModbusRtuDriver::Crc16(const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t crc = 0xFFFF;
    for (std::uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The bit about to be shifted out decides whether the constant is applied: 0x0002 becomes
        // 0x0001, and 0x0001 becomes 0xA001.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return crc;
}

namespace modbus {
namespace {

// High byte first, so 0x1234 goes out as 12 34. The array bound is not tested; callers must keep
// the frame within its 13 bytes.
void PutWord(Frame& frame, std::uint16_t word) {
    frame.bytes[frame.length++] = static_cast<std::uint8_t>(word >> 8);
    frame.bytes[frame.length++] = static_cast<std::uint8_t>(word);
}

void AppendCrc(Frame& frame) {
    const std::uint32_t crc = ModbusRtuDriver::Crc16(frame.bytes.data(), frame.length);
    // The CRC goes low byte first, the reverse of PutWord. It is computed before the first of
    // these lines changes the length.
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

bool HasExceptionReply(std::uint8_t station, std::uint8_t function,
                       std::span<const std::uint8_t> received) {
    // Every start position is tried, because stray bytes can look like the header of an exception
    // reply. The bound keeps all five bytes inside the received ones.
    for (std::size_t i = 0; i + kExceptionReplyLength <= received.size(); ++i) {
        if (received[i] == station && received[i + 1] == (function | kExceptionBit) &&
            HasCrcAt(received.subspan(i, kExceptionReplyLength), kExceptionReplyLength - 2))
            return true;
    }
    return false;
}

}  // namespace

// The caller must make sure that crcOffset + 2 does not exceed the size; nothing is tested here.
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

// The longest request: six header bytes, the byte count, four data bytes and two of CRC fill the
// 13-byte array exactly.
Frame DoubleWriteRequest(std::uint8_t station, std::uint16_t first, std::uint32_t value) {
    Frame frame = Header(station, kWriteRegisters, first, 2);
    frame.bytes[frame.length++] = 4;
    PutWord(frame, static_cast<std::uint16_t>(value >> 16));
    PutWord(frame, static_cast<std::uint16_t>(value));
    AppendCrc(frame);
    return frame;
}

bool FindReadReply(std::span<const std::uint8_t> received, std::uint8_t station,
                   std::uint8_t function, std::span<const std::uint8_t>& data) {
    const std::size_t length = received.size();
    std::size_t start = 0;
    // Stops at the first match or at the last byte, which has no successor to compare.
    while (start + 1 < length && !(received[start] == station && received[start + 1] == function))
        ++start;
    // Either no header was found, or its byte count has not arrived and must not be read yet.
    if (start + 1 >= length || start + 3 > length) return false;
    const std::size_t count = received[start + 2];
    if (start + kReadReplyOverhead + count > length) return false;
    const auto frame = received.subspan(start, count + kReadReplyOverhead);
    if (!HasCrcAt(frame, count + 3)) return false;
    // The result is a view into `received`, so it is valid only as long as those bytes are. On
    // failure `data` keeps its old value.
    data = frame.subspan(3, count);
    return true;
}

bool IsWriteConfirmed(const Frame& request, std::span<const std::uint8_t> received) {
    // Functions 5 and 6 echo the request; function 16 answers with its first six bytes.
    Frame expected = Header(request.bytes[0], request.bytes[1], 0, 0);
    std::copy_n(request.bytes.begin() + 2, 4, expected.bytes.begin() + 2);
    // The CRC is computed anew because that of a function 16 request also covers the byte count
    // and the data, which the confirmation leaves out.
    AppendCrc(expected);
    const auto confirmation = expected.View();
    return std::search(received.begin(), received.end(), confirmation.begin(),
                       confirmation.end()) != received.end();
}

// For a read request with 01 03 02 00 received from station 1, the reply would end at 0 + 5 + 2 =
// 7, so 3 bytes are missing, fewer than the 5 of a reply yet to begin.
std::size_t MissingReplyBytes(const Frame& request, std::span<const std::uint8_t> received) {
    const std::uint8_t station = request.bytes[0];
    const std::uint8_t function = request.bytes[1];
    const bool write = IsWriteFunction(function);
    if (HasExceptionReply(station, function, received)) return 0;
    std::span<const std::uint8_t> data;
    if (write ? IsWriteConfirmed(request, received)
              : FindReadReply(received, station, function, data))
        return 0;

    // Each place where a reply to this request may have begun ends it at a known length; a
    // reply that begins later needs a whole shortest frame, less a station byte at the end.
    const std::size_t length = received.size();
    std::size_t fewest = kShortestReply - (length > 0 && received[length - 1] == station ? 1 : 0);
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (received[i] != station) continue;
        // Stays 0 when the second byte fits no reply. A byte count still to come is taken as 0,
        // which keeps the result a lower bound.
        std::size_t end = 0;
        if (received[i + 1] == (function | kExceptionBit))
            end = i + kExceptionReplyLength;
        else if (received[i + 1] == function && write)
            end = i + kWriteReplyLength;
        else if (received[i + 1] == function)
            end = i + kReadReplyOverhead + (i + 2 < length ? received[i + 2] : 0);
        // A candidate that already ends within the received bytes was not accepted above, so more
        // bytes will not complete it. The strict comparison also keeps the result above 0 and the
        // subtraction from wrapping.
        if (end > length) fewest = std::min(fewest, end - length);
    }
    return fewest;
}

std::vector<std::int32_t> UnpackBits(std::span<const std::uint8_t> data) {
    std::vector<std::int32_t> bits;
    bits.reserve(data.size() * 8);
    // The lowest bit comes first: 0x05 gives 1, 0, 1 and then five zeros.
    for (std::uint8_t byte : data)
        for (int k = 0; k < 8; ++k) bits.push_back((byte >> k) & 1);
    return bits;
}

std::vector<std::int32_t> UnpackRegisters(std::span<const std::uint8_t> data) {
    // Halving drops an odd last byte. The bytes 01 02 become 1 * 256 + 2 = 258.
    std::vector<std::int32_t> registers(data.size() / 2);
    for (std::size_t j = 0; j < registers.size(); ++j)
        registers[j] = data[2 * j] * 256 + data[2 * j + 1];
    return registers;
}

std::vector<std::int32_t> FormPairs(const std::vector<std::int32_t>& registers) {
    std::vector<std::int32_t> pairs;
    // Without this test an empty input would make size() - 1 wrap to a huge count.
    if (registers.size() < 2) return pairs;
    pairs.resize(registers.size() - 1);
    // Neighbouring pairs share a register, so there is one for each start address except the last:
    // registers 1, 2, 3 give 0x00020001 and 0x00030002. Shifting as unsigned avoids overflow for
    // registers from 0x8000 up.
    for (std::size_t j = 0; j < pairs.size(); ++j)
        pairs[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(registers[j + 1]) << 16 |
                                             static_cast<std::uint32_t>(registers[j]));
    return pairs;
}

}  // namespace modbus
