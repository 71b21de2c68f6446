/*
 * Prepares the driver for its port and carries single requests over the line. The constructor
 * describes the register areas; OpenDevice reads the settings, opens the port and then plans the
 * caches, in that order, because the plan depends on both the settings and the opened port's line
 * format. Exchange sends one request and returns the raw reply bytes without judging them, leaving
 * lineNotes behind for the classification in CountExchange.
 */
#include "modbus/modbus_rtu_driver.h"

#include <algorithm>
#include <cstring>

#include "driver/demotion_settings.h"

ModbusRtuDriver::ModbusRtuDriver() {
    constexpr std::int32_t kBits = DT_BIT;
    constexpr std::int32_t kRegisters = DT_SHORT | DT_USHORT | DT_BCD | DT_LONG | DT_FLOAT;
    SetArea(AREA_COILS, "0x", kBits, 3);
    SetArea(AREA_INPUTS, "1x", kBits, 1);
    SetArea(AREA_INPUT_REGS, "3x", kRegisters, 1);
    SetArea(AREA_HOLDING_REGS, "4x", kRegisters, 3);
    addressRules.SetRange(10, 1, 254);
}

ModbusRtuDriver::~ModbusRtuDriver() = default;

void ModbusRtuDriver::SetArea(int index, const char* prefix, std::int32_t typeMask,
                              std::int32_t access) {
    AreaDescriptor& area = areaTable[index];
    // Zeroing first and copying one byte less than the field holds keeps the prefix terminated; a
    // longer one is cut.
    std::memset(&area, 0, sizeof(area));
    std::strncpy(area.prefix, prefix, sizeof(area.prefix) - 1);
    area.typeMask = typeMask;
    area.typeMask2 = typeMask;
    area.access = access;
}

std::int32_t STDMETHODCALLTYPE ModbusRtuDriver::OpenDevice(DeviceConfig* config) {
    // Without port settings the earlier demotion and request settings stay in force, and the base
    // class still gets the call.
    if (config != nullptr && config->portSettings != nullptr) {
        const int portIndex = config->portSettings->portIndex;
        const DemotionSettings demotion = ReadDemotionSettings(portIndex);
        health.SetDemotion(demotion.after, demotion.forMs);
        requestSettings = ReadRequestSettings(portIndex);
    }
    const std::int32_t opened = SerialDriverBase::OpenDevice(config);
    // A failed open leaves the previous plan as it was.
    if (opened != 0) PlanCaches();
    return opened;
}

void ModbusRtuDriver::PlanCaches() {
    const bool wire = requestSettings.blockPlan == BlockPlan::Wire && port != nullptr;
    FrameFormat& format = lineFormat;
    if (wire) {
        format.baud = static_cast<std::uint32_t>(port->GetBaudRate());
        format.dataBits = static_cast<std::uint32_t>(port->GetDataBits());
        format.parity = port->GetParity() != 0;
        // Any value but 2, ONESTOPBIT and ONE5STOPBITS alike, counts as one stop bit.
        format.stopBits = port->GetStopBits() == 2 ? 2 : 1;  // ONESTOPBIT 0, TWOSTOPBITS 2
    }
    const auto plan = [&](StationCaches& holder) {
        const bool bits = holder.Kind() == CacheKind::Bit;
        const std::uint32_t readLimit =
            bits ? requestSettings.maxBits : requestSettings.maxRegisters;
        const WireLimits limits{readLimit, holder.Kind() == CacheKind::Dword ? 1u : 0u,
                                CostOf(format, bits)};
        // Without wire planning the holder gets no wire limits, but still the read limit; word and
        // dword caches both take maxRegisters.
        holder.Plan(wire ? std::optional<WireLimits>(limits) : std::nullopt, readLimit);
    };
    for (StationCaches* holder : {&coilCaches, &inputCaches, &inputWordCaches, &holdingWordCaches,
                                  &inputDwordCaches, &holdingDwordCaches})
        plan(*holder);
}

std::int32_t STDMETHODCALLTYPE ModbusRtuDriver::GetRegisterAreas(AreaDescriptor** table,
                                                                 std::int16_t* count) {
    // The caller gets the driver's own table, not a copy, so it lasts only as long as this object.
    // Either pointer may be null.
    if (table != nullptr) *table = areaTable;
    if (count != nullptr) *count = kAreaCount;
    return kAreaCount;
}

int ModbusRtuDriver::Exchange(const modbus::Frame& request, bool write, ByteBuffer& buffer,
                              std::span<const std::uint8_t>& reply) {
    KeepRequestGap();
    TraceFrame(write ? "Write Send" : "Read Send", request.bytes.data(),
               static_cast<std::int32_t>(request.length));
    // One buffer serves both ways: it goes in holding the request and `reply` is later a view into
    // it, valid until the buffer changes.
    buffer.assign(request.bytes.begin(), request.bytes.begin() + request.length);
    std::uint32_t length = request.length;
    // Notes of the previous exchange must go before the transaction, as the callback below reads
    // earlyRun while bytes arrive.
    lineNotes = LineNotes{};
    exchangeShape.write = write;
    exchangeShape.longestReply = static_cast<std::uint32_t>(modbus::LongestAnswer(request));
    const int result =
        replyEnd == ReplyEnd::Frame
            ? TransactFrame(buffer, &length,
                            [&](std::span<const std::uint8_t> received) {
                                const auto progress = modbus::MissingReplyBytes(request, received,
                                                                                lineNotes.earlyRun);
                                return ReplyProgress(progress.missing, progress.answerArriving,
                                                     progress.strayBytesOnly);
                            })
            : Transact(buffer, &length, nullptr, nullptr);
    // The view is held to the buffer's size even if the reported length is larger.
    reply = {buffer.data(), std::min<std::size_t>(length, buffer.size())};
    // The end time is noted after failed exchanges too.
    lastExchangeEnd = Now();
    exchanged = true;
    TraceFrame(write ? "Write Receive" : "Read Receive", reply.data(),
               static_cast<std::int32_t>(reply.size()));
    return result;
}
