/*
 * Answers Modbus RTU requests from tables in memory, with faults a test can switch on. Answer
 * first drops frames that get no reply, then applies the faults and limits, and touches the tables
 * last, so a refused or dropped write changes nothing. Requests are checked and replies sealed
 * with the driver's own Crc16, so agreement between the two sides does not prove the CRC itself.
 */
#include "tests/unit/modbus/fake_slave.h"

#include "modbus/modbus_rtu_driver.h"

ByteBuffer WithCrc(ByteBuffer bytes) {
    const std::uint32_t crc =
        ModbusRtuDriver::Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(crc));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

namespace {

std::uint32_t Word(const ByteBuffer& frame, std::size_t at) {
    return static_cast<std::uint32_t>(frame[at] << 8 | frame[at + 1]);
}

void PutWord(ByteBuffer& bytes, std::uint32_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word));
}

}  // namespace

Reply FakeSlave::Answer(const ByteBuffer& frame) {
    // The size test has to come before the station byte is read and the CRC is cut off, since a
    // shorter frame may not have them.
    if (silent || frame.size() < 8 || frame[0] != station ||
        WithCrc(ByteBuffer(frame.begin(), frame.end() - 2)) != frame)
        return Reply{};
    const std::uint8_t function = frame[1];
    const std::uint32_t first = Word(frame, 2);
    const std::uint32_t word = Word(frame, 4);
    const bool writes = function == 5 || function == 6 || function == 16;
    // Functions 5 and 6 carry a value where the others carry a count.
    const std::uint32_t count = function == 5 || function == 6 ? 1 : word;
    // Only valid requests to this station are counted, and dropEvery and refuseOnce go by that
    // number.
    ++requests;
    if (dropEvery != 0 && requests % dropEvery == 0) return Reply{};
    const auto refuse = [&](std::uint8_t code) {
        return Reply{WithCrc({station, std::uint8_t(function | 0x80), code})};
    };
    if (const auto once = refuseOnce.find(requests); once != refuseOnce.end())
        return refuse(once->second);
    if (first + count > kItems) return refuse(2);
    if (!writes && count > maxQuantity) return refuse(3);
    // The first hole at or after the start decides for the whole block: a hole at 12 refuses 10 to
    // 13 but not 8 to 11.
    const auto hole = holes.lower_bound(first);
    if (!writes && hole != holes.end() && *hole < first + count) return refuse(2);

    ByteBuffer reply{station, function};
    switch (function) {
        case 1:
        case 2: {
            const auto& bits = function == 1 ? coils : inputs;
            reply.push_back(static_cast<std::uint8_t>((count + 7) / 8));
            for (std::uint32_t i = 0; i < count; ++i) {
                // Items fill each byte from its lowest bit, so the tenth lands in bit 1 of the
                // second byte.
                if (i % 8 == 0) reply.push_back(0);
                reply.back() |= static_cast<std::uint8_t>((bits[first + i] & 1) << (i % 8));
            }
            break;
        }
        case 3:
        case 4: {
            const auto& registers = function == 3 ? holding : input;
            reply.push_back(static_cast<std::uint8_t>(2 * count));
            for (std::uint32_t i = 0; i < count; ++i) PutWord(reply, registers[first + i]);
            break;
        }
        case 5:
            coils[first] = word == 0xFF00 ? 1 : 0;
            break;
        case 6:
            holding[first] = static_cast<std::uint16_t>(word);
            break;
        case 16:
            for (std::uint32_t i = 0; i < count; ++i)
                holding[first + i] = static_cast<std::uint16_t>(Word(frame, 7 + 2 * i));
            break;
        default:
            return Reply{WithCrc({station, std::uint8_t(function | 0x80), 1})};
    }
    if (writes) {
        // 5 and 6 echo the request; 16 answers with its first six bytes.
        reply.assign(frame.begin(), frame.begin() + (function == 16 ? 6 : frame.size() - 2));
    }
    return Reply{WithCrc(reply)};
}
