// The request that reads a tag, the caches that answer it and those its poll fills.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cache/station_caches.h"
#include "torvane/driver_interface.h"

class ModbusRtuDriver;

namespace modbus {

enum class Width { Bit, Word, Dword };

// `primary` answers the tag; a register poll also fills `words` and `dwords` (one of them is
// `primary`).
struct ReadRoute {
    std::uint8_t function;
    Width width;
    StationCaches* primary;
    StationCaches* words = nullptr;
    StationCaches* dwords = nullptr;
};

// One read of a block: `quantity` items from `first`, for a block of `length` addresses.
struct BlockRead {
    std::uint32_t first;
    std::uint16_t quantity;
    std::uint32_t length;
};

// Nothing for an area outside 0..3 or a register area with a type it does not take.
std::optional<ReadRoute> RouteOf(ModbusRtuDriver& driver, const TagAddress& tag);
void Deliver(Width width, std::int32_t v, TagValue& value);
// Stores reply data into the caches of the route's station; bits up to the quantity only.
void StoreReply(const ReadRoute& route, PollCache& primary, std::uint32_t station,
                std::uint32_t first, std::uint16_t quantity, std::span<const std::uint8_t> data);

}  // namespace modbus
