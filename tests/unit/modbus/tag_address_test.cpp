/*
 * Checks how a tag text such as 4x100,32 becomes an area, an address and a length, and which
 * status is left when it does not. A table of texts drives the full parser, with markers planted
 * in the output fields to show how far each parse got: prefix first, then data type, then number,
 * then length. Separate tests call the number and length helpers directly, since their rules for
 * overflow and missing digits differ. The last ones cover the area table and the station address
 * range.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/modbus/test_driver.h"

namespace {

// No outcome in the table below yields -7 by parsing, so finding it afterwards proves that a field
// was not written.
constexpr std::int16_t kUntouched = -7;

struct ParseCase {
    const char* text;
    std::int16_t dataType;
    std::int32_t result;
    std::int32_t status;
    std::int16_t area;  // kUntouched: not written
    std::int32_t address;
    std::int16_t length;
};

// GoogleTest prints the parameter through this operator, so a failing row is named by its text and
// type rather than by raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    return out << '"' << c.text << "\" type " << c.dataType;
}

class ParseTagAddressTest : public testing::TestWithParam<ParseCase> {};

// A failed parse is not rolled back: fields settled before the failing stage keep their new
// values. Callers must therefore go by the result, not by the fields.
TEST_P(ParseTagAddressTest, WritesExactlyTheFieldsOfItsOutcome) {
    const ParseCase& c = GetParam();
    TestDriver driver;
    TagAddress tag{};
    tag.area = kUntouched;
    tag.address = kUntouched;
    tag.length = kUntouched;
    tag.extra1 = 0x5A5A;
    // The data type is input, although it sits in the structure that receives the output. It has
    // to be set before the call, and the parser must leave it as it was.
    tag.dataType = c.dataType;
    EXPECT_EQ(driver.ParseTagAddress(c.text, &tag), c.result);
    EXPECT_EQ(driver.status.code, c.status);
    EXPECT_EQ(tag.area, c.area);
    EXPECT_EQ(tag.address, c.address);
    EXPECT_EQ(tag.length, c.length);
    EXPECT_EQ(tag.extra1, 0x5A5A);
    EXPECT_EQ(tag.dataType, c.dataType);
}

constexpr std::int16_t U = kUntouched;

// Trailing characters after the digits are ignored, so 4x100abc is address 100. Addresses and
// lengths treat large numbers differently: 4294967297 is refused as an address rather than
// wrapping to 1, while a length keeps its low 16 bits, so 65537 passes as 1 and 65536 fails as 0.
// Lengths may reach 32 for 4x and 128 for 0x. The type is checked before the number, which is why
// 4xABC with a bit type reports a bad type. Two types combined in one value are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTagAddressTest,
    testing::Values(
        // accepted
        ParseCase{"4x1", DT_SHORT, 1, ST_OK, 3, 1, 0},
        ParseCase{"4X100", DT_USHORT, 1, ST_OK, 3, 100, 0},
        ParseCase{"0x1", DT_BIT, 1, ST_OK, 0, 1, 0},
        ParseCase{"1x65534", DT_BIT, 1, ST_OK, 1, 65534, 0},
        ParseCase{"3x40001", DT_FLOAT, 1, ST_OK, 2, 40001, 0},
        ParseCase{"3x7", DT_BCD, 1, ST_OK, 2, 7, 0}, ParseCase{"4x9", DT_LONG, 1, ST_OK, 3, 9, 0},
        ParseCase{"4x007", DT_SHORT, 1, ST_OK, 3, 7, 0},
        ParseCase{"4x100abc", DT_SHORT, 1, ST_OK, 3, 100, 0},
        ParseCase{"4x000000000000012", DT_SHORT, 1, ST_OK, 3, 12, 0},
        ParseCase{"4x100,32", DT_SHORT, 1, ST_OK, 3, 100, 32},
        ParseCase{"0x100,128", DT_BIT, 1, ST_OK, 0, 100, 128},
        ParseCase{"4x100,5abc", DT_SHORT, 1, ST_OK, 3, 100, 5},
        ParseCase{"4x100,65537", DT_SHORT, 1, ST_OK, 3, 100, 1},
        ParseCase{"4x100,000000000000000000000000000000000000000009", DT_SHORT, 1, ST_OK, 3, 100,
                  9},
        ParseCase{"4x100 ,5", DT_SHORT, 1, ST_OK, 3, 100, 5},
        // no known prefix: nothing written
        ParseCase{"", DT_SHORT, 0, ST_BAD_REGISTER, U, U, U},
        ParseCase{"4", DT_SHORT, 0, ST_BAD_REGISTER, U, U, U},
        ParseCase{"2x5", DT_SHORT, 0, ST_BAD_REGISTER, U, U, U},
        ParseCase{" 4x5", DT_SHORT, 0, ST_BAD_REGISTER, U, U, U},
        ParseCase{"4y5", DT_SHORT, 0, ST_BAD_REGISTER, U, U, U},
        // type not accepted: the area is written
        ParseCase{"1x5", DT_SHORT, 0, ST_BAD_TYPE, 1, U, U},
        ParseCase{"4x5", DT_BIT, 0, ST_BAD_TYPE, 3, U, U},
        ParseCase{"4xABC", DT_BIT, 0, ST_BAD_TYPE, 3, U, U},
        ParseCase{"0x5", 2, 0, ST_BAD_TYPE, 0, U, U}, ParseCase{"1x5", 64, 0, ST_BAD_TYPE, 1, U, U},
        ParseCase{"3x5", 2, 0, ST_BAD_TYPE, 2, U, U}, ParseCase{"4x5", 64, 0, ST_BAD_TYPE, 3, U, U},
        ParseCase{"4x5", DT_SHORT | DT_USHORT, 0, ST_BAD_TYPE, 3, U, U},
        // bad number: the area is written
        ParseCase{"1x65535", DT_BIT, 0, ST_BAD_REGISTER, 1, U, U},
        ParseCase{"1x0", DT_BIT, 0, ST_BAD_REGISTER, 1, U, U},
        ParseCase{"4x", DT_SHORT, 0, ST_BAD_REGISTER, 3, U, U},
        ParseCase{"4x ,5", DT_SHORT, 0, ST_BAD_REGISTER, 3, U, U},
        ParseCase{"4x,5", DT_SHORT, 0, ST_BAD_REGISTER, 3, U, U},
        ParseCase{"4x-5", DT_SHORT, 0, ST_BAD_REGISTER, 3, U, U},
        ParseCase{"4x4294967297", DT_SHORT, 0, ST_BAD_REGISTER, 3, U, U},
        ParseCase{"4x99999999999999999999999999", DT_SHORT, 0, ST_BAD_REGISTER, 3, U, U},
        // bad length: area and address are written
        ParseCase{"4x100,33", DT_SHORT, 0, ST_BAD_REGISTER, 3, 100, U},
        ParseCase{"0x100,129", DT_BIT, 0, ST_BAD_REGISTER, 0, 100, U},
        ParseCase{"4x100,0", DT_SHORT, 0, ST_BAD_REGISTER, 3, 100, U},
        ParseCase{"4x100,", DT_SHORT, 0, ST_BAD_REGISTER, 3, 100, U},
        ParseCase{"4x100,x5", DT_SHORT, 0, ST_BAD_REGISTER, 3, 100, U},
        ParseCase{"4x100,32769", DT_SHORT, 0, ST_BAD_REGISTER, 3, 100, U},  // -32767
        ParseCase{"4x100,65536", DT_SHORT, 0, ST_BAD_REGISTER, 3, 100, U}));

TEST(ParseTagAddress, NullArgumentsAreRefused) {
    TestDriver driver;
    TagAddress tag{};
    // A type that 4x accepts, so the refusals below come from the null arguments and not from the
    // type.
    tag.dataType = DT_SHORT;
    EXPECT_EQ(driver.ParseTagAddress(nullptr, &tag), 0);
    EXPECT_EQ(driver.status.code, ST_BAD_REGISTER);
    EXPECT_EQ(driver.ParseTagAddress("4x1", nullptr), 0);
    EXPECT_EQ(driver.status.code, ST_BAD_REGISTER);
}

TEST(ParseTagAddress, SuccessReplacesAnEarlierStatus) {
    TestDriver driver;
    TagAddress tag{};
    tag.dataType = DT_SHORT;
    EXPECT_EQ(driver.ParseTagAddress("9x1", &tag), 0);
    EXPECT_EQ(driver.ParseTagAddress("4x1", &tag), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
}

TEST(ParseNumberField, ReadsAfterTheSkippedCharacters) {
    TestDriver driver;
    std::int32_t value = -1;
    // The arguments after the text are the characters to skip, the lowest and highest value
    // allowed, and the output. Skipping two leaves 12c, and reading stops at the c.
    EXPECT_EQ(driver.ParseNumberField("ab12c", 2, 1, 100, &value), 1);
    EXPECT_EQ(value, 12);
    value = -1;
    // Nothing follows the skipped characters. That is a failure even though 0 lies within the
    // range: missing digits do not count as zero.
    EXPECT_EQ(driver.ParseNumberField("ab", 2, 0, 100, &value), 0);
    EXPECT_EQ(driver.ParseNumberField("a", 2, 0, 100, &value), 0);  // shorter than the skip
    EXPECT_EQ(driver.ParseNumberField("ab101", 2, 0, 100, &value), 0);
    EXPECT_EQ(value, -1);  // written on success only
}

// The result tells whether a comma was found, not whether the length is usable. A comma without
// digits succeeds with length 0, and it is ParseTagAddress that turns down 4x100, and lengths out
// of range.
TEST(ParseLengthSuffix, FindsTheFirstComma) {
    TestDriver driver;
    std::int16_t length = -1;
    EXPECT_EQ(driver.ParseLengthSuffix("4x1", &length), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(driver.ParseLengthSuffix("4x1,7,9", &length), 1);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(driver.ParseLengthSuffix("4x1,", &length), 1);
    EXPECT_EQ(length, 0);
    // Only the low 16 bits count, for a run of any length: 10^20 mod 65536 = 0.
    EXPECT_EQ(driver.ParseLengthSuffix(",100000000000000000000", &length), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(driver.ParseLengthSuffix(",4294967298", &length), 1);  // 2^32 + 2
    EXPECT_EQ(length, 2);
}

TEST(GetRegisterAreas, FourAreasInIndexOrder) {
    TestDriver driver;
    AreaDescriptor* table = nullptr;
    std::int16_t count = 0;
    driver.GetRegisterAreas(&table, &count);
    ASSERT_EQ(count, 4);
    // The caller receives a pointer to the driver's own table, not a copy, so it is valid no
    // longer than the driver.
    ASSERT_EQ(table, driver.areaTable);
    const struct {
        const char* prefix;
        std::int32_t access;
        // 188 is 128 + 32 + 16 + 8 + 4. It lacks 1, 2 and 64, in line with the parse table above,
        // where 3x and 4x refuse types 2 and 64.
        std::int32_t mask;
    } expected[] = {{"0x", 3, 1}, {"1x", 1, 1}, {"3x", 1, 188}, {"4x", 3, 188}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(table[i].prefix), expected[i].prefix);
        EXPECT_EQ(table[i].access, expected[i].access);
        EXPECT_EQ(table[i].typeMask, expected[i].mask);
        EXPECT_EQ(table[i].typeMask2, expected[i].mask);
    }
    AreaDescriptor* again = nullptr;
    // Leaves a failure status behind, which the call after it must neither clear nor replace.
    driver.ParseTagAddress("9x", nullptr);  // the status is not the table's business
    driver.GetRegisterAreas(&again, &count);
    EXPECT_EQ(again, table);
    EXPECT_EQ(driver.status.code, ST_BAD_REGISTER);
}

TEST(StationAddress, ModbusRange) {
    TestDriver driver;
    std::int32_t station = -1;
    EXPECT_EQ(driver.ParseStationAddress("1", &station), 1);
    EXPECT_EQ(station, 1);
    EXPECT_EQ(driver.ParseStationAddress("254", &station), 1);
    EXPECT_EQ(station, 254);
    // The neighbours just outside the accepted ends 1 and 254, and a text without digits.
    for (const char* refused : {"0", "255", ""}) {
        EXPECT_EQ(driver.ParseStationAddress(refused, &station), 0) << refused;
        EXPECT_EQ(driver.status.code, ST_BAD_STATION);
    }
}

}  // namespace
