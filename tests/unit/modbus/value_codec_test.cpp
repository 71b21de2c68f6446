/*
 * Checks both directions between the integers the driver caches or sends and the slots of a
 * TagValue. Delivery fills the slots of one width together from a single cached value and must
 * leave the others alone; encoding picks one slot by data type. The BCD conversions used on the
 * way are also tested by themselves, because they treat wide and negative values in their own
 * ways.
 */
#include "modbus/value_codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every slot set to a marker, so a write to a slot that should stay alone shows.
TagValue Marked() {
    TagValue value;
    std::memset(&value, 0xA5, sizeof(value));
    return value;
}

TEST(Delivering, SixteenBitSlotsTogether) {
    // The short and unsigned slots take the low 16 bits, signed and unsigned: 0x8001 gives -32767
    // and 32769. The BCD slot reads the whole cached value, so 0x00012345 gives 12345 there but
    // 0x2345 in the other two.
    const struct {
        std::int32_t cached;
        std::int32_t shortValue;
        std::uint16_t ushortValue;
        std::int32_t bcdValue;
    } cases[] = {
        {0x8001, -32767, 32769, 8001},
        {0x12AB, 0x12AB, 0x12AB, 0},
        {0xFFFF, -1, 65535, 0},
        {0x1234, 0x1234, 0x1234, 1234},
        {0x0099, 0x99, 0x99, 99},
        {0x12A4, 0x12A4, 0x12A4, 0},
        {0, 0, 0, 0},
        // A written 32-bit value in the word cache: the BCD rule reads all its digits.
        {-5, -5, 65531, 0},
        {0x00012345, 0x2345, 0x2345, 12345},
    };
    for (const auto& c : cases) {
        TagValue value = Marked();
        const TagValue before = value;
        modbus::DeliverWord(c.cached, value);
        EXPECT_EQ(value.shortValue, c.shortValue) << std::hex << c.cached;
        EXPECT_EQ(value.ushortValue, c.ushortValue) << std::hex << c.cached;
        EXPECT_EQ(value.bcdValue, c.bcdValue) << std::hex << c.cached;
        EXPECT_EQ(value.bitValue, before.bitValue);
        EXPECT_EQ(value.longValue, before.longValue);
        // Compares the bytes, since the marker is a bit pattern and not a meaningful float.
        EXPECT_EQ(std::memcmp(&value.floatValue, &before.floatValue, 4), 0);
    }
}

TEST(Delivering, ThirtyTwoBitSlotsTogether) {
    TagValue value = Marked();
    const TagValue before = value;
    // 0x3F800000 is 1.0 as an IEEE 754 single and 1065353216 as an integer: the same 32 bits are
    // delivered in both forms.
    modbus::DeliverDword(0x3F800000, value);
    EXPECT_EQ(value.longValue, 1065353216u);
    EXPECT_EQ(value.floatValue, 1.0f);
    EXPECT_EQ(value.shortValue, before.shortValue);
    EXPECT_EQ(value.bcdValue, before.bcdValue);
    EXPECT_EQ(value.bitValue, before.bitValue);
}

TEST(Delivering, BitSlotOnly) {
    TagValue value = Marked();
    const TagValue before = value;
    // The 2 must arrive as 2; delivery does not reduce it to 0 or 1.
    modbus::DeliverBit(2, value);
    EXPECT_EQ(value.bitValue, 2);
    EXPECT_EQ(value.shortValue, before.shortValue);
    EXPECT_EQ(value.longValue, before.longValue);
}

TEST(BcdReading, AllDigitsOfWideValues) {
    EXPECT_EQ(modbus::BcdFromRegister(0x12345678), 12345678);
    EXPECT_EQ(modbus::BcdFromRegister(0x1234ABCD), 1234);  // the number ends at 'A'
    EXPECT_EQ(modbus::BcdFromRegister(0xA1234567), 0);
    EXPECT_EQ(modbus::BcdFromRegister(0x99999999), 99999999);
}

TEST(BcdWriting, RemainderReadAsHex) {
    // The value is reduced modulo 10000 and its decimal digits become hex digits, with the sign
    // kept: 12345 leaves 2345, hence 0x2345, and INT32_MIN leaves -3648, hence -0x3648.
    const struct {
        std::int32_t bcd;
        std::int32_t encoded;
    } cases[] = {{1234, 0x1234},       {12345, 0x2345},    {7, 0x0007},      {0, 0},
                 {9999, 0x9999},       {10000, 0},         {-1234, -0x1234}, {-7, -7},
                 {INT32_MIN, -0x3648}, {INT32_MAX, 0x3647}};
    for (const auto& c : cases) EXPECT_EQ(modbus::BcdToRegister(c.bcd), c.encoded) << c.bcd;
    EXPECT_EQ(static_cast<std::uint16_t>(modbus::BcdToRegister(-1234)), 0xEDCC);
}

TEST(Encoding, ReadsOnlyTheSlotOfTheType) {
    TagValue value = Marked();
    std::int32_t encoded = 0;
    // 1 encodes as 0xFF00, the Modbus code for switching a coil on, while 2 encodes as 0.
    value.bitValue = 1;
    ASSERT_TRUE(modbus::EncodeValue(DT_BIT, value, encoded));
    EXPECT_EQ(encoded, 0xFF00);
    value.bitValue = 2;
    ASSERT_TRUE(modbus::EncodeValue(DT_BIT, value, encoded));
    EXPECT_EQ(encoded, 0);
    value.shortValue = -5;
    ASSERT_TRUE(modbus::EncodeValue(DT_SHORT, value, encoded));
    EXPECT_EQ(encoded, -5);
    // Has the same 16 bits as the short -5 above but encodes as a positive number, so mixing up
    // the two slots would show.
    value.ushortValue = 65531;
    ASSERT_TRUE(modbus::EncodeValue(DT_USHORT, value, encoded));
    EXPECT_EQ(encoded, 65531);
    value.bcdValue = 1234;
    ASSERT_TRUE(modbus::EncodeValue(DT_BCD, value, encoded));
    EXPECT_EQ(encoded, 0x1234);
    value.longValue = 0x12345678;
    ASSERT_TRUE(modbus::EncodeValue(DT_LONG, value, encoded));
    EXPECT_EQ(encoded, 0x12345678);
    value.floatValue = 1.0f;
    ASSERT_TRUE(modbus::EncodeValue(DT_FLOAT, value, encoded));
    EXPECT_EQ(encoded, 0x3F800000);
    // -1 has each type bit set and is still refused: the type must equal one known value, not
    // merely contain it.
    for (std::int32_t type : {0, 2, 64, 256, -1})
        EXPECT_FALSE(modbus::EncodeValue(type, value, encoded));
}

}  // namespace
