// Host records and device answers drawn from fuzzer input: mostly what a host or a device
// would send, sometimes anything at all.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>

#include "modbus/modbus_rtu_driver.h"
#include "tests/support/fake_line.h"
#include "torvane/driver_interface.h"

namespace fuzz {

// True `percent` out of 100 times.
inline bool Often(FuzzedDataProvider& in, int percent) {
    return in.ConsumeIntegralInRange(0, 99) < percent;
}

inline std::int16_t DataType(FuzzedDataProvider& in) {
    if (Often(in, 85))
        return in.PickValueInArray<std::int16_t>(
            {DT_BIT, DT_SHORT, DT_USHORT, DT_BCD, DT_LONG, DT_FLOAT});
    return in.ConsumeIntegral<std::int16_t>();
}

inline std::int32_t Station(FuzzedDataProvider& in) {
    if (Often(in, 80)) return in.ConsumeIntegralInRange(1, 3);
    if (Often(in, 50))
        return in.PickValueInArray<std::int32_t>({0, 254, 255, 256, 257, -1,
                                                  std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()});
    return in.ConsumeIntegral<std::int32_t>();
}

// Any area, address, length and type, including records that ParseTagAddress never makes.
inline TagAddress Tag(FuzzedDataProvider& in) {
    TagAddress tag{};
    in.ConsumeData(&tag, sizeof tag);  // the fields a driver must ignore hold anything
    tag.area = Often(in, 85) ? in.ConsumeIntegralInRange<std::int16_t>(0, 3)
                             : in.ConsumeIntegral<std::int16_t>();
    if (Often(in, 70)) {
        tag.address = in.ConsumeIntegralInRange(1, 64);
    } else if (Often(in, 60)) {
        tag.address = in.PickValueInArray<std::int32_t>({0, 1, 65533, 65534, 65535, 65536, -1,
                                                         std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()});
    } else {
        tag.address = in.ConsumeIntegral<std::int32_t>();
    }
    if (Often(in, 50)) {
        tag.length = 0;
    } else if (Often(in, 70)) {
        tag.length = in.ConsumeIntegralInRange<std::int16_t>(1, 130);
    } else {
        tag.length = in.ConsumeIntegral<std::int16_t>();
    }
    tag.dataType = DataType(in);
    return tag;
}

inline TagValue Value(FuzzedDataProvider& in) {
    TagValue value{};
    in.ConsumeData(&value, sizeof value);
    return value;
}

// The bytes with their Modbus CRC, low byte first.
inline void AppendCrc(ByteBuffer& bytes) {
    const std::uint32_t crc =
        ModbusRtuDriver::Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// A read reply (or exception) framed for the request, its byte count and data from the input:
// usually the count that the request's quantity asks for.
inline ByteBuffer FramedReply(FuzzedDataProvider& in, const ByteBuffer& request) {
    if (request.size() < 6) return in.ConsumeBytes<std::uint8_t>(8);
    const std::uint8_t function = request[1];
    if (Often(in, 10)) {
        ByteBuffer exception{request[0], static_cast<std::uint8_t>(function | 0x80),
                             in.ConsumeIntegral<std::uint8_t>()};
        AppendCrc(exception);
        return exception;
    }
    if (function == 5 || function == 6 || function == 16) {
        ByteBuffer echo(request.begin(), request.begin() + (function == 16 ? 6 : 8));
        if (function == 16) AppendCrc(echo);
        if (Often(in, 10)) echo[in.ConsumeIntegralInRange<std::size_t>(0, echo.size() - 1)] ^= 1;
        return echo;
    }
    const std::uint32_t quantity = request[4] << 8 | request[5];
    const std::uint32_t wanted = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
    std::uint8_t count = static_cast<std::uint8_t>(wanted > 250 ? 250 : wanted);
    if (Often(in, 20)) count = in.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t station = Often(in, 90) ? request[0] : in.ConsumeIntegral<std::uint8_t>();
    ByteBuffer reply{station, function, count};
    const ByteBuffer data = in.ConsumeBytes<std::uint8_t>(count);
    reply.insert(reply.end(), data.begin(), data.end());
    reply.resize(3 + count);  // short input: zero data
    AppendCrc(reply);
    if (Often(in, 10)) reply.resize(in.ConsumeIntegralInRange<std::size_t>(0, reply.size()));
    return reply;
}

// What the device sends back for one request: silence, raw bytes, a framed reply with stray
// bytes around it, or a stream that never ends.
inline Reply DeviceReply(FuzzedDataProvider& in, const ByteBuffer& request) {
    Reply reply;
    reply.delayMs = Often(in, 80) ? in.ConsumeIntegralInRange<DWORD>(0, 30)
                                  : in.ConsumeIntegralInRange<DWORD>(0, 700);
    reply.gapMs = Often(in, 80) ? 0 : in.ConsumeIntegralInRange<DWORD>(1, 60);
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return Reply{};
        case 1:
            reply.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 300));
            break;
        case 2:
            reply.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 8));
            reply.endless = Often(in, 30);
            break;
        default: {
            reply.bytes =
                in.ConsumeBytes<std::uint8_t>(Often(in, 70) ? 0 : in.ConsumeIntegralInRange(1, 40));
            const ByteBuffer framed = FramedReply(in, request);
            reply.bytes.insert(reply.bytes.end(), framed.begin(), framed.end());
            const ByteBuffer after =
                in.ConsumeBytes<std::uint8_t>(Often(in, 70) ? 0 : in.ConsumeIntegralInRange(1, 40));
            reply.bytes.insert(reply.bytes.end(), after.begin(), after.end());
        }
    }
    return reply;
}

}  // namespace fuzz
