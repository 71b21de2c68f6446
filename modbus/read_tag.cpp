// ReadTag: answers from the poll cache, polling the tag's block when its value is used up.
#include <algorithm>

#include "modbus/areas.h"
#include "modbus/frames.h"
#include "modbus/modbus_rtu_driver.h"
#include "modbus/read_route.h"

void ModbusRtuDriver::RetimeCache(PollCache& cache, const modbus::Frame& request,
                                  std::span<const std::uint8_t> reply, std::uint32_t responseMs) {
    if (cache.Wire() == nullptr || cache.Wire()->Timed()) return;
    // The response time holds the t3.5 kept after the reply too, which the cost charges apart.
    const std::uint64_t lineUs =
        std::uint64_t{CharacterTimeUs(lineFormat)} * (request.length + reply.size()) +
        InterFrameSilenceUs(lineFormat);
    const std::uint64_t responseUs = std::uint64_t{responseMs} * 1000;
    cache.ObserveTurnaround(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(responseUs > lineUs ? responseUs - lineUs : 0, 1'000'000)));
}

ExchangeOutcome ModbusRtuDriver::PollBlock(std::int32_t station, const modbus::ReadRoute& route,
                                           PollCache& cache, std::uint32_t first,
                                           std::uint16_t quantity, std::uint32_t started) {
    const auto stationByte = static_cast<std::uint8_t>(station);
    const modbus::Frame request = modbus::ReadRequest(stationByte, route.function,
                                                      static_cast<std::uint16_t>(first), quantity);
    ByteBuffer buffer;
    buffer.reserve(kLongestFrame);  // the request, then the reply, without a reallocation
    std::span<const std::uint8_t> received;
    std::span<const std::uint8_t> data;
    const ExchangeOutcome outcome = ExchangeCounted(
        station, request, buffer, received,
        [&](auto reply) {
            return modbus::FindReadReply(reply, stationByte, route.function,
                                         modbus::ReadReplyByteCount(request), data,
                                         ReplyFraming(request));
        },
        started);
    if (outcome.fault == LF_NONE) {
        modbus::StoreReply(route, cache, static_cast<std::uint32_t>(station), first, quantity,
                           data);
        RetimeCache(cache, request, received, outcome.responseMs);
    }
    return outcome;
}

std::int32_t STDMETHODCALLTYPE ModbusRtuDriver::ReadTag(const std::int32_t* station,
                                                        TagAddress* tag, TagValue* value) {
    const auto fail = [this] {
        status.Set(ST_READ_FAILED);
        return 0;
    };
    if (station == nullptr || tag == nullptr || value == nullptr) return fail();
    // Records that would give a negative first address or quantity are refused; any other
    // record is polled as it is, its fields cut to 16 bits in the request.
    const auto route = modbus::RouteOf(*this, *tag);
    if (!route || tag->address < modbus::kMinTagAddress || tag->length < 0) return fail();
    const auto a = static_cast<std::uint32_t>(tag->address - 1);
    PollCache& cache = route->primary->FindOrCreate(static_cast<std::uint32_t>(*station));
    // A valid value is handed out (and used up); a new address is registered and answers 0.
    const auto deliverCached = [&](bool addIfMissing) {
        std::int32_t cell = 0;
        if (!cache.Fetch(cell, a, true, addIfMissing)) return false;
        modbus::Deliver(route->width, cell, *value);
        status.Set(ST_OK);
        return true;
    };
    if (deliverCached(true)) return 1;

    // A demoted station fails at once, as a dead line would, without a request. Without a
    // port nothing is tried with the station, so it is neither refused nor counted.
    std::uint32_t started = Now();
    if (PortUsable() && !health.Admit(*station, false, started)) return fail();
    if (tag->length == 0) TraceLessons(tag->area, cache.BeforePoll(a), "lifted to re-probe: ");

    // A refusal the wire plan learns from is followed at once by a read of the tag's new block;
    // a few lessons per call, so that one call never holds the line for long.
    constexpr int kMaxReads = 4;
    for (int read = 1;; ++read) {
        std::int32_t first = 0;
        std::int32_t quantity = modbus::kFallbackQuantity;
        cache.FindBlock(a, first, quantity);
        const auto blockLength = static_cast<std::uint32_t>(quantity);
        if (tag->length != 0) {
            first = static_cast<std::int32_t>(a);
            quantity = tag->length;
        }
        if (route->width == modbus::Width::Dword) ++quantity;
        const auto firstAddress = static_cast<std::uint32_t>(first);
        const auto wireQuantity = static_cast<std::uint16_t>(quantity);
        const ExchangeOutcome outcome =
            PollBlock(*station, *route, cache, firstAddress, wireQuantity, started);
        if (outcome.fault == LF_NONE) break;
        if (outcome.fault != LF_EXCEPTION || tag->length != 0 || read == kMaxReads ||
            !LearnFromRefusal(*station, *tag, *route, cache,
                              {firstAddress, wireQuantity, blockLength}, outcome.exceptionCode))
            return fail();
        if (deliverCached(false)) return 1;
        started = Now();
    }
    return deliverCached(true) ? 1 : fail();
}
