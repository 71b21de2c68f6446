// What each register area accepts: data types, and the address range and array lengths that
// address texts may give.
#pragma once

#include <cstdint>

#include "torvane/driver_interface.h"

namespace modbus {

// Tag numbers run from 1; on the wire and in the caches they are 0-based.
inline constexpr std::int32_t kMinTagAddress = 1;
inline constexpr std::int32_t kMaxTagAddress = 65534;

inline bool IsBitArea(std::int32_t area) { return area == AREA_COILS || area == AREA_INPUTS; }

inline bool IsRegisterArea(std::int32_t area) {
    return area == AREA_INPUT_REGS || area == AREA_HOLDING_REGS;
}

inline bool IsRegisterType(std::int32_t type) {
    return type == DT_SHORT || type == DT_USHORT || type == DT_BCD || type == DT_LONG ||
           type == DT_FLOAT;
}

inline bool Is32BitType(std::int32_t type) { return type == DT_LONG || type == DT_FLOAT; }

// The quantity a read asks for when the cache has no block for the address.
inline constexpr std::int32_t kFallbackQuantity = 50;

// Longest array an address text of the area may give: 128 bits or 32 registers.
inline std::int32_t MaxLength(std::int32_t area) { return IsBitArea(area) ? 128 : 32; }

// The tag numbers an address text may give.
inline bool IsValidTagAddress(std::int32_t address) {
    return address >= kMinTagAddress && address <= kMaxTagAddress;
}

}  // namespace modbus
