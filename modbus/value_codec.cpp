/*
 * Converts between the 32-bit integers used for caches and requests and the typed fields of a
 * TagValue. Delivery fills every field of the given width without asking for the tag's type, while
 * encoding picks one field by type.
 */
#include "modbus/value_codec.h"

#include <bit>

#include "modbus/frames.h"

namespace modbus {

std::int32_t BcdFromRegister(std::uint32_t v) {
    // At least four digits are read, and more only while higher bits are set. Testing for 8 first
    // also prevents a shift by 32, which is undefined.
    int nibbles = 4;
    while (nibbles < 8 && (v >> (4 * nibbles)) != 0) ++nibbles;
    std::int32_t number = 0;
    for (int i = nibbles - 1; i >= 0; --i) {
        const std::uint32_t digit = (v >> (4 * i)) & 0xF;
        // A non-digit among the top four gives 0, a later one ends the number: 0x12A4 gives 0,
        // while 0x1234A gives 1234.
        const bool leading = i >= nibbles - 4;
        if (digit > 9) return leading ? 0 : number;  // the number ends at the first non-digit
        number = number * 10 + static_cast<std::int32_t>(digit);
    }
    return number;
}

std::int32_t BcdToRegister(std::int32_t bcdValue) {
    // Only the last four decimal digits are kept, so 12345 becomes 0x2345. Taking the remainder
    // first also makes the negation safe from overflow for the smallest integer.
    const std::int32_t rest = bcdValue % 10000;
    std::int32_t magnitude = rest < 0 ? -rest : rest;
    std::int32_t hex = 0;
    for (int shift = 0; magnitude != 0; shift += 4, magnitude /= 10)
        hex |= (magnitude % 10) << shift;
    // The sign applies to the finished pattern: -12 gives -0x12, which is -18.
    return rest < 0 ? -hex : hex;
}

void DeliverBit(std::int32_t v, TagValue& value) { value.bitValue = v; }

void DeliverWord(std::int32_t v, TagValue& value) {
    // Both 16-bit fields take the same bits, so 0xFFFF reads as -1 and as 65535. The BCD
    // conversion gets the uncut value.
    const auto low = static_cast<std::uint16_t>(v);
    value.shortValue = static_cast<std::int16_t>(low);
    value.ushortValue = low;
    value.bcdValue = BcdFromRegister(static_cast<std::uint32_t>(v));
}

void DeliverDword(std::int32_t v, TagValue& value) {
    value.longValue = static_cast<std::uint32_t>(v);
    // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0.
    value.floatValue = std::bit_cast<float>(v);
}

bool EncodeValue(std::int32_t dataType, const TagValue& value, std::int32_t& encoded) {
    switch (dataType) {
        case DT_BIT:
            // Only exactly 1 switches the coil on; any other value, such as 2, encodes as off.
            encoded = value.bitValue == 1 ? kCoilOn : 0;
            return true;
        case DT_SHORT:
            encoded = value.shortValue;
            return true;
        case DT_USHORT:
            encoded = value.ushortValue;
            return true;
        case DT_BCD:
            encoded = BcdToRegister(value.bcdValue);
            return true;
        case DT_LONG:
            encoded = static_cast<std::int32_t>(value.longValue);
            return true;
        case DT_FLOAT:
            encoded = std::bit_cast<std::int32_t>(value.floatValue);
            return true;
        default:
            // An unknown type leaves `encoded` untouched.
            return false;
    }
}

}  // namespace modbus
