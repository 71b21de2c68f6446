/*
 * Maps a tag to the read function and caches that serve it, then moves values in and out of those
 * caches. ReadTag takes a route first, and PollBlock passes the same route to StoreReply after a
 * good reply. One register reply feeds both the word and the dword cache of a station, so tags of
 * either width can profit from a single poll.
 */
#include "modbus/read_route.h"

#include <algorithm>

#include "modbus/areas.h"
#include "modbus/frames.h"
#include "modbus/modbus_rtu_driver.h"
#include "modbus/value_codec.h"

namespace modbus {

std::optional<ReadRoute> RouteOf(ModbusRtuDriver& driver, const TagAddress& tag) {
    const bool wide = Is32BitType(tag.dataType);
    const Width width = wide ? Width::Dword : Width::Word;
    switch (tag.area) {
        case AREA_COILS:
            // Bit routes leave words and dwords null and ignore the tag's data type.
            return ReadRoute{kReadCoils, Width::Bit, &driver.coilCaches};
        case AREA_INPUTS:
            return ReadRoute{kReadInputs, Width::Bit, &driver.inputCaches};
        case AREA_INPUT_REGS:
            if (!IsRegisterType(tag.dataType)) return std::nullopt;
            return ReadRoute{kReadInputRegisters, width,
                             wide ? &driver.inputDwordCaches : &driver.inputWordCaches,
                             &driver.inputWordCaches, &driver.inputDwordCaches};
        case AREA_HOLDING_REGS:
            if (!IsRegisterType(tag.dataType)) return std::nullopt;
            return ReadRoute{kReadHoldingRegisters, width,
                             wide ? &driver.holdingDwordCaches : &driver.holdingWordCaches,
                             &driver.holdingWordCaches, &driver.holdingDwordCaches};
        default:
            return std::nullopt;
    }
}

void Deliver(Width width, std::int32_t v, TagValue& value) {
    switch (width) {
        case Width::Bit:
            DeliverBit(v, value);
            break;
        case Width::Word:
            DeliverWord(v, value);
            break;
        case Width::Dword:
            DeliverDword(v, value);
            break;
    }
}

// In the register branch `primary` is not used directly: it is reached through the route as the
// station's word or dword cache, so `station` must be the one it belongs to.
void StoreReply(const ReadRoute& route, PollCache& primary, std::uint32_t station,
                std::uint32_t first, std::uint16_t quantity, std::span<const std::uint8_t> data) {
    if (route.width == Width::Bit) {
        const auto bits = UnpackBits(data);
        // Bits arrive in whole bytes, so the last byte may hold padding: a quantity of 10 comes as
        // 16 bits, and only 10 may be stored.
        const auto count = std::min<std::size_t>(quantity, bits.size());
        primary.StoreRange(bits.data(), first, static_cast<std::uint32_t>(count));
        return;
    }
    const auto registers = UnpackRegisters(data);
    // Find, unlike FindOrCreate, adds no cache for a width this station has not been read in.
    if (PollCache* words = route.words->Find(station))
        words->StoreRange(registers.data(), first, static_cast<std::uint32_t>(registers.size()));
    // Pair i is stored at address first + i, the address of its first register. A reply that forms
    // no pair leaves the dword cache untouched.
    const auto pairs = FormPairs(registers);
    if (PollCache* dwords = route.dwords->Find(station); dwords != nullptr && !pairs.empty())
        dwords->StoreRange(pairs.data(), first, static_cast<std::uint32_t>(pairs.size()));
}

}  // namespace modbus
