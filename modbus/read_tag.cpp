// ReadTag: answers from the poll cache, polling the tag's block when its value is used up.
#include <algorithm>
#include <optional>

#include "modbus/areas.h"
#include "modbus/frames.h"
#include "modbus/modbus_rtu_driver.h"
#include "modbus/value_codec.h"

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
    const int sent = Exchange(request, false, buffer, received);

    std::span<const std::uint8_t> data;
    const bool good = sent && modbus::FindReadReply(received, stationByte, route->function, data);
    CountExchange(*station, request, usable, sent, good, received, started);
    if (!good) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    StoreReply(*route, cache, stationKey, firstAddress, wireQuantity, data);

    cell = 0;
    if (!cache.Fetch(cell, a, true, true)) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    Deliver(route->width, cell, *value);
    status.Set(ST_OK);
    return 1;
}
