// WriteTag: caches the value, sends function 5, 6 or 16 and checks the device's confirmation.

#include "modbus/areas.h"
#include "modbus/frames.h"
#include "modbus/modbus_rtu_driver.h"
#include "modbus/value_codec.h"

namespace {

// Function 5 for a coil, 16 for a 32-bit register value, 6 for the other register types.
modbus::Frame WriteRequest(std::uint8_t station, bool coil, std::int16_t dataType,
                           std::uint16_t address, std::int32_t encoded) {
    if (coil)
        return modbus::SingleWriteRequest(station, modbus::kWriteCoil, address,
                                          static_cast<std::uint16_t>(encoded));
    if (modbus::Is32BitType(dataType))
        return modbus::DoubleWriteRequest(station, address, static_cast<std::uint32_t>(encoded));
    return modbus::SingleWriteRequest(station, modbus::kWriteRegister, address,
                                      static_cast<std::uint16_t>(encoded));
}

}  // namespace

std::int32_t STDMETHODCALLTYPE ModbusRtuDriver::WriteTag(const std::int32_t* station,
                                                         TagAddress* tag, TagValue* value) {
    if (station == nullptr || tag == nullptr || value == nullptr) {
        status.Set(ST_WRITE_FAILED);
        return 0;
    }
    // Only coils and holding registers have a write request; nothing is sent for the rest.
    const bool coil = tag->area == AREA_COILS && tag->dataType == DT_BIT;
    const bool holding = tag->area == AREA_HOLDING_REGS && modbus::IsRegisterType(tag->dataType);
    std::int32_t encoded = 0;
    if (!(coil || holding) || tag->address < modbus::kMinTagAddress ||
        !modbus::EncodeValue(tag->dataType, *value, encoded)) {
        status.Set(ST_WRITE_FAILED);
        return 0;
    }
    const auto stationByte = static_cast<std::uint8_t>(*station);
    const auto a = static_cast<std::uint32_t>(tag->address - 1);

    PollCache& cache =
        (coil ? coilCaches : holdingWordCaches).FindOrCreate(static_cast<std::uint32_t>(*station));
    cache.Put(coil ? value->bitValue : encoded, a, true);

    // A demoted station refuses the write at once, as a dead line would, without a request.
    // Without a port nothing is tried with the station, so it is neither refused nor counted.
    bool confirmed = false;
    const std::uint32_t started = Now();
    const bool usable = PortUsable();
    if (!usable || health.Admit(*station, true, started)) {
        const modbus::Frame request =
            WriteRequest(stationByte, coil, tag->dataType, static_cast<std::uint16_t>(a), encoded);
        ByteBuffer buffer;
        std::span<const std::uint8_t> received;
        confirmed = ExchangeCounted(
                        *station, request, buffer, received,
                        [&](auto reply) {
                            return modbus::IsWriteConfirmed(request, reply, ReplyFraming(request));
                        },
                        started)
                        .fault == LF_NONE;
    }
    if (confirmed) {
        status.Set(ST_OK);
        return 1;
    }
    // The device never confirmed the value: the next read polls instead of showing it.
    std::int32_t unconfirmed = 0;
    cache.Fetch(unconfirmed, a, true, false);
    status.Set(ST_WRITE_FAILED);
    return 0;
}
