// ReadTag: answers from the poll cache, polling the tag's block when its value is used up.
#include <algorithm>
#include <optional>

#include "modbus/areas.h"
#include "modbus/frames.h"
#include "modbus/modbus_rtu_driver.h"
#include "modbus/value_codec.h"
#include "trace/trace_log.h"

namespace {

enum class Width { Bit, Word, Dword };

// The request and the holders of one tag: `primary` answers it; a register poll also fills
// `words` and `dwords` (one of them is `primary`).
struct ReadRoute {
    std::uint8_t function;
    Width width;
    StationCaches* primary;
    StationCaches* words = nullptr;
    StationCaches* dwords = nullptr;
};

std::optional<ReadRoute> RouteOf(ModbusRtuDriver& driver, const TagAddress& tag) {
    const bool wide = modbus::Is32BitType(tag.dataType);
    const Width width = wide ? Width::Dword : Width::Word;
    switch (tag.area) {
        case AREA_COILS:
            return ReadRoute{modbus::kReadCoils, Width::Bit, &driver.coilCaches};
        case AREA_INPUTS:
            return ReadRoute{modbus::kReadInputs, Width::Bit, &driver.inputCaches};
        case AREA_INPUT_REGS:
            if (!modbus::IsRegisterType(tag.dataType)) return std::nullopt;
            return ReadRoute{modbus::kReadInputRegisters, width,
                             wide ? &driver.inputDwordCaches : &driver.inputWordCaches,
                             &driver.inputWordCaches, &driver.inputDwordCaches};
        case AREA_HOLDING_REGS:
            if (!modbus::IsRegisterType(tag.dataType)) return std::nullopt;
            return ReadRoute{modbus::kReadHoldingRegisters, width,
                             wide ? &driver.holdingDwordCaches : &driver.holdingWordCaches,
                             &driver.holdingWordCaches, &driver.holdingDwordCaches};
        default:
            return std::nullopt;
    }
}

void Deliver(Width width, std::int32_t v, TagValue& value) {
    switch (width) {
        case Width::Bit:
            modbus::DeliverBit(v, value);
            break;
        case Width::Word:
            modbus::DeliverWord(v, value);
            break;
        case Width::Dword:
            modbus::DeliverDword(v, value);
            break;
    }
}

// Stores the reply data into the caches of the route's station; bits up to the quantity only.
void StoreReply(const ReadRoute& route, PollCache& primary, std::uint32_t station,
                std::uint32_t first, std::uint16_t quantity, std::span<const std::uint8_t> data) {
    if (route.width == Width::Bit) {
        const auto bits = modbus::UnpackBits(data);
        const auto count = std::min<std::size_t>(quantity, bits.size());
        primary.StoreRange(bits.data(), first, static_cast<std::uint32_t>(count));
        return;
    }
    const auto registers = modbus::UnpackRegisters(data);
    if (PollCache* words = route.words->Find(station))
        words->StoreRange(registers.data(), first, static_cast<std::uint32_t>(registers.size()));
    const auto pairs = modbus::FormPairs(registers);
    if (PollCache* dwords = route.dwords->Find(station); dwords != nullptr && !pairs.empty())
        dwords->StoreRange(pairs.data(), first, static_cast<std::uint32_t>(pairs.size()));
}

}  // namespace

// A block refused as an illegal address or quantity is split so that the next scans read around
// what the device does not have.
void ModbusRtuDriver::SplitRefused(std::int32_t station, const TagAddress& tag, PollCache& cache,
                                   std::uint32_t first, std::uint32_t length,
                                   std::int32_t exceptionCode) {
    if (exceptionCode != 2 && exceptionCode != 3) return;
    if (!cache.SplitRefused(first, length, exceptionCode)) return;
    health.CountSplit(station);
    if (trace::Enabled()) {
        trace::Line(traceName, std::string("block ") + areaTable[tag.area].prefix +
                                   std::to_string(first + 1) + "," + std::to_string(length) +
                                   " refused with exception " + std::to_string(exceptionCode) +
                                   ": split");
    }
}

void ModbusRtuDriver::RetimeCache(std::int32_t station, PollCache& cache,
                                  const modbus::Frame& request,
                                  std::span<const std::uint8_t> reply) {
    constexpr std::uint32_t kSamples = 8;  // good replies that make the mean worth using
    if (cache.Wire() == nullptr || cache.Wire()->Timed()) return;
    StationHealth measured{};
    if (!health.Read(station, Now(), measured) || measured.goodReplies < kSamples) return;
    const std::uint64_t lineUs =
        std::uint64_t{CharacterTimeUs(lineFormat)} * (request.length + reply.size());
    const std::uint64_t responseUs = std::uint64_t{measured.meanResponseMs} * 1000;
    cache.Retime(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(responseUs > lineUs ? responseUs - lineUs : 0, 1'000'000)));
}

std::int32_t STDMETHODCALLTYPE ModbusRtuDriver::ReadTag(const std::int32_t* station,
                                                        TagAddress* tag, TagValue* value) {
    if (station == nullptr || tag == nullptr || value == nullptr) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    // Records that would give a negative first address or quantity are refused; any other
    // record is polled as it is, its fields cut to 16 bits in the request.
    const auto route = RouteOf(*this, *tag);
    if (!route || tag->address < modbus::kMinTagAddress || tag->length < 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    const auto stationKey = static_cast<std::uint32_t>(*station);
    const auto stationByte = static_cast<std::uint8_t>(*station);
    const auto a = static_cast<std::uint32_t>(tag->address - 1);
    PollCache& cache = route->primary->FindOrCreate(stationKey);

    std::int32_t cell = 0;
    if (cache.Fetch(cell, a, true, true)) {
        Deliver(route->width, cell, *value);
        status.Set(ST_OK);
        return 1;
    }

    std::int32_t first = 0;
    std::int32_t quantity = 50;
    cache.FindBlock(a, first, quantity);
    const auto blockLength = static_cast<std::uint32_t>(quantity);
    if (tag->length != 0) {
        first = static_cast<std::int32_t>(a);
        quantity = tag->length;
    }
    if (route->width == Width::Dword) ++quantity;
    const auto firstAddress = static_cast<std::uint32_t>(first);
    const auto wireQuantity = static_cast<std::uint16_t>(quantity);

    // A demoted station fails at once, as a dead line would, without a request. Without a
    // port nothing is tried with the station, so it is neither refused nor counted.
    const std::uint32_t started = Now();
    const bool usable = PortUsable();
    if (usable && !health.Admit(*station, false, started)) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    const modbus::Frame request = modbus::ReadRequest(
        stationByte, route->function, static_cast<std::uint16_t>(firstAddress), wireQuantity);
    ByteBuffer buffer;
    buffer.reserve(kLongestFrame);  // the request, then the reply, without a reallocation
    std::span<const std::uint8_t> received;
    std::span<const std::uint8_t> data;
    const ExchangeOutcome outcome = ExchangeCounted(
        *station, request, buffer, received,
        [&](auto reply) {
            return modbus::FindReadReply(reply, stationByte, route->function,
                                         modbus::ReadReplyByteCount(request), data);
        },
        started);
    if (outcome.fault != LF_NONE) {
        if (outcome.fault == LF_EXCEPTION && tag->length == 0)
            SplitRefused(*station, *tag, cache, firstAddress, blockLength, outcome.exceptionCode);
        status.Set(ST_READ_FAILED);
        return 0;
    }
    StoreReply(*route, cache, stationKey, firstAddress, wireQuantity, data);
    RetimeCache(*station, cache, request, received);

    cell = 0;
    if (!cache.Fetch(cell, a, true, true)) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    Deliver(route->width, cell, *value);
    status.Set(ST_OK);
    return 1;
}
