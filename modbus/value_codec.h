// Conversions between cached values and the host's TagValue slots, BCD rules included.
#pragma once

#include <cstdint>

#include "torvane/driver_interface.h"

namespace modbus {

// The decimal number that v's upper-case hexadecimal digits (at least four) spell; 0 when one
// of the first four is no decimal digit: 0x1234 gives 1234, 0x12A4 gives 0.
std::int32_t BcdFromRegister(std::uint32_t v);
// bcdValue % 10000 in decimal, read back as hexadecimal: 1234 gives 0x1234, -1234 -0x1234.
std::int32_t BcdToRegister(std::int32_t bcdValue);

void DeliverBit(std::int32_t v, TagValue& value);
// shortValue, ushortValue and bcdValue together from the low 16 bits (bcd from all of v).
void DeliverWord(std::int32_t v, TagValue& value);
// longValue and floatValue together, the same 32 bits.
void DeliverDword(std::int32_t v, TagValue& value);

// The value a write sends for the tag's data type, read from that type's slot only: 0xFF00 or
// 0 for a bit, the 16- or 32-bit value otherwise. False for a code outside the six types.
bool EncodeValue(std::int32_t dataType, const TagValue& value, std::int32_t& encoded);

}  // namespace modbus
