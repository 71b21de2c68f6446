/*
 * Checks how address text becomes numbers: stations against a radix and a range, and tag addresses
 * against patterns made of a prefix and a number syntax per data type. SetRange and AddPattern
 * fill an AddressRules object first, and ParseStation and ParseAddress then read text by those
 * rules; ScanNumber is tested directly, without such an object. Many tests plant a marker value in
 * the output beforehand, because the parsers differ on failure: ParseStation must leave its output
 * alone, while ParseAddress may already have written part of the tag.
 */
#include "driver/address_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// One rule set and one text. The text must be a number from end to end, so blanks, signs and
// trailing letters are refused, unlike in ScanNumber, which stops at the first character it cannot
// use.
struct StationCase {
    int radix;
    int minimum;
    int maximum;
    const char* text;
    std::optional<int> expected;  // nullopt: refused
};

class StationRules : public testing::TestWithParam<StationCase> {};

TEST_P(StationRules, ParseStation) {
    const StationCase& c = GetParam();
    AddressRules rules;
    ASSERT_EQ(rules.SetRange(c.radix, c.minimum, c.maximum), 1);
    // The marker lies outside every range in the cases, so a value written on refusal cannot be
    // mistaken for it.
    std::int32_t out = -12345;
    const int ok = rules.ParseStation(c.text, &out);
    if (c.expected) {
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(out, *c.expected);
    } else {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(out, -12345) << "output written on failure";
    }
}

// Empty text reads as 0, so it is refused for 1 to 254 but accepted for 0 to 255. 4294967297 is
// 2^32 + 1 and would pass as station 1 if the sum wrapped at 32 bits. The byte 0xB5 is negative
// where char is signed, a value that the character class functions of the C library must not be
// given unconverted.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationRules,
    testing::Values(
        // Modbus rules
        StationCase{10, 1, 254, "1", 1}, StationCase{10, 1, 254, "254", 254},
        StationCase{10, 1, 254, "0", std::nullopt}, StationCase{10, 1, 254, "255", std::nullopt},
        StationCase{10, 1, 254, "", std::nullopt}, StationCase{10, 1, 254, "+5", std::nullopt},
        StationCase{10, 1, 254, " 5", std::nullopt}, StationCase{10, 1, 254, "5 ", std::nullopt},
        StationCase{10, 1, 254, "0x10", std::nullopt}, StationCase{10, 1, 254, "1a", std::nullopt},
        StationCase{10, 1, 254, "007", 7}, StationCase{10, 1, 254, "-1", std::nullopt},
        StationCase{10, 1, 254, "4294967297", std::nullopt},
        StationCase{10, 1, 254, "99999999999999999999999999", std::nullopt},
        StationCase{10, 1, 254, "\xB5", std::nullopt},
        // base rules
        StationCase{10, 0, 255, "", 0}, StationCase{10, 0, 255, "255", 255},
        // radix 16 and 8
        StationCase{16, 0, 255, "fe", 254}, StationCase{16, 0, 255, "FE", 254},
        StationCase{16, 0, 255, "100", std::nullopt}, StationCase{8, 0, 255, "377", 255},
        StationCase{8, 0, 255, "8", std::nullopt},
        // range of one station
        StationCase{16, 0, 0, "0", 0}, StationCase{16, 0, 0, "1", std::nullopt},
        // full 32-bit range: the largest value is accepted, one more is not
        StationCase{10, 0, INT32_MAX, "2147483647", INT32_MAX},
        StationCase{10, 0, INT32_MAX, "2147483648", std::nullopt}));

TEST(AddressRules, ConstructionGivesBaseRules) {
    AddressRules rules;
    EXPECT_EQ(rules.stationRadix, 10);
    EXPECT_EQ(rules.stationMin, 0);
    EXPECT_EQ(rules.stationMax, 255);
    EXPECT_EQ(rules.patternCount, 0u);
}

// The first call sets 1 to 254 rather than the constructor's 0 to 255, so the last checks would
// catch a refusal that resets the rules as well as one that stores part of the new ones.
TEST(AddressRules, SetRangeRefusalsKeepTheOldRules) {
    AddressRules rules;
    ASSERT_EQ(rules.SetRange(10, 1, 254), 1);
    EXPECT_EQ(rules.SetRange(10, 5, 4), 0);
    EXPECT_EQ(rules.SetRange(-1, 0, 1), 0);
    EXPECT_EQ(rules.stationRadix, 10);
    EXPECT_EQ(rules.stationMin, 1);
    EXPECT_EQ(rules.stationMax, 254);
}

TEST(AddressRules, NoPatternsRefusesEveryAddress) {
    AddressRules rules;
    TagAddress tag{};
    tag.area = 7;
    EXPECT_EQ(rules.ParseAddress("4x1", &tag), 0);
    EXPECT_EQ(tag.area, 7);
}

// Describes a number from 0 to 9999, a dot and a number from 0 to 15. The braces zero everything
// else, which also ends the separator string after its one character. A firstDigits of 0 allows
// any width; 3 asks for exactly three digits.
TypeSyntax TwoNumbers(std::uint16_t dataType, std::int32_t firstDigits) {
    TypeSyntax s{};
    s.dataType = dataType;
    s.fieldCount = 2;
    s.separator[0] = '.';
    s.minValue[0] = 0;
    s.maxValue[0] = 9999;
    s.minValue[1] = 0;
    s.maxValue[1] = 15;
    s.digits[0] = firstDigits;
    s.radix = 10;
    return s;
}

// The address and length count only in accepted rows; the zeros in refused rows are not compared.
struct PatternCase {
    const char* text;
    std::int16_t dataType;
    std::int32_t firstDigits;
    bool accepted;
    std::int32_t address;
    std::int16_t length;
};

class PatternMatcher : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternMatcher, ParseAddress) {
    const PatternCase& c = GetParam();
    AddressRules rules;
    const TypeSyntax syntax = TwoNumbers(DT_SHORT, c.firstDigits);
    ASSERT_TRUE(rules.AddPattern("D", &syntax, 1));
    TagAddress tag{};
    // An accepted address stores the index of its pattern in area, here 0, so the field starts at
    // -1 to show that it was written.
    tag.area = -1;
    tag.dataType = c.dataType;
    EXPECT_EQ(rules.ParseAddress(c.text, &tag), c.accepted ? 1 : 0) << c.text;
    if (c.accepted) {
        EXPECT_EQ(tag.area, 0);
        EXPECT_EQ(tag.address, c.address);
        EXPECT_EQ(tag.length, c.length);
    }
}

// The prefix matches in either case when numbers follow it, and text after the last number is
// ignored, as in D100.5x. With a first width of 3, D012.5 gives 12, while D12.5 fails because the
// dot comes where the third digit should be.
INSTANTIATE_TEST_SUITE_P(Cases, PatternMatcher,
                         testing::Values(PatternCase{"D100.5", DT_SHORT, 0, true, 100, 5},
                                         PatternCase{"d100.5", DT_SHORT, 0, true, 100, 5},
                                         PatternCase{"D100", DT_SHORT, 0, false, 0, 0},
                                         PatternCase{"D100.5x", DT_SHORT, 0, true, 100, 5},
                                         PatternCase{"D100.16", DT_SHORT, 0, false, 0, 0},
                                         PatternCase{"D10000.1", DT_SHORT, 0, false, 0, 0},
                                         PatternCase{"D.5", DT_SHORT, 0, false, 0, 0},
                                         PatternCase{"D100.5", DT_USHORT, 0, false, 0, 0},
                                         PatternCase{"X100.5", DT_SHORT, 0, false, 0, 0},
                                         PatternCase{"D012.5", DT_SHORT, 3, true, 12, 5},
                                         PatternCase{"D12.5", DT_SHORT, 3, false, 0, 0},
                                         PatternCase{"D01", DT_SHORT, 3, false, 0, 0}));

// The data type selects the syntax within a pattern. DT_LONG has none under D, and that is found
// before area is written, so the 9 survives.
TEST(PatternMatcher, TypeWithoutSyntaxLeavesTagUnwritten) {
    AddressRules rules;
    const TypeSyntax syntax = TwoNumbers(DT_SHORT, 0);
    ASSERT_TRUE(rules.AddPattern("D", &syntax, 1));
    TagAddress tag{};
    tag.area = 9;
    tag.dataType = DT_LONG;
    EXPECT_EQ(rules.ParseAddress("D1.1", &tag), 0);
    EXPECT_EQ(tag.area, 9);
}

// Area and numbers are stored as they are read: pattern index 0 and 100 are already in the tag
// when 99 fails against the limit of 15. After a result of 0 a caller cannot rely on the tag being
// unchanged.
TEST(PatternMatcher, FailureAfterAreaKeepsWhatWasWritten) {
    AddressRules rules;
    const TypeSyntax syntax = TwoNumbers(DT_SHORT, 0);
    ASSERT_TRUE(rules.AddPattern("D", &syntax, 1));
    TagAddress tag{};
    tag.area = 9;
    tag.dataType = DT_SHORT;
    EXPECT_EQ(rules.ParseAddress("D100.99", &tag), 0);
    EXPECT_EQ(tag.area, 0);
    EXPECT_EQ(tag.address, 100);
}

// Without number fields the whole text must equal the prefix, case included: t is refused here
// although d100.5 matches D elsewhere, and T1 is refused for its extra character. Area is 1
// because T was added second.
TEST(PatternMatcher, PrefixOnlySyntax) {
    AddressRules rules;
    const TypeSyntax dSyntax = TwoNumbers(DT_SHORT, 0);
    TypeSyntax tSyntax{};
    tSyntax.dataType = DT_BIT;
    tSyntax.radix = 10;
    ASSERT_TRUE(rules.AddPattern("D", &dSyntax, 1));
    ASSERT_TRUE(rules.AddPattern("T", &tSyntax, 1));
    TagAddress tag{};
    tag.dataType = DT_BIT;
    EXPECT_EQ(rules.ParseAddress("T", &tag), 1);
    EXPECT_EQ(tag.area, 1);
    EXPECT_EQ(rules.ParseAddress("t", &tag), 0);
    EXPECT_EQ(rules.ParseAddress("T1", &tag), 0);
}

TEST(PatternMatcher, FourNumbersFillLengthAndExtras) {
    AddressRules rules;
    TypeSyntax s{};
    s.dataType = DT_LONG;
    s.fieldCount = 4;
    // One separator string serves between all the numbers, so this single colon is expected three
    // times. The numbers then go to address, length, extra1 and extra2 in that order.
    s.separator[0] = ':';
    for (int i = 0; i < 4; ++i) s.maxValue[i] = 0xFFFF;
    s.radix = 16;
    ASSERT_TRUE(rules.AddPattern("R", &s, 1));
    TagAddress tag{};
    tag.dataType = DT_LONG;
    ASSERT_EQ(rules.ParseAddress("RfF:10:a:B", &tag), 1);
    EXPECT_EQ(tag.address, 0xFF);
    EXPECT_EQ(tag.length, 0x10);
    EXPECT_EQ(tag.extra1, 0xA);
    EXPECT_EQ(tag.extra2, 0xB);
}

// An empty separator is found at the start of what is searched: each later number begins one
// character after the previous search start, and a fixed first width can never match it.
TEST(PatternMatcher, EmptySeparatorIsFoundAtTheStartOfTheRest) {
    struct Case {
        const char* text;
        std::int32_t firstDigits;
        bool accepted;
        std::int32_t address, length, extra1;
    };
    // In the first row number 1 takes 1234 from the first digit on, number 2 starts one character
    // later and takes 234, and number 3 one later again and takes 34.
    const Case cases[] = {
        {"R1234", 0, true, 1234, 234, 34},
        {"R12x", 0, false, 0, 0, 0},  // number 3 would begin at the x
        {"R1234", 2, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string where = (testing::Message() << c.text).GetString();
        AddressRules rules;
        TypeSyntax s{};
        s.dataType = DT_SHORT;
        s.fieldCount = 3;
        s.digits[0] = c.firstDigits;
        for (int i = 0; i < 4; ++i) s.maxValue[i] = 9999;
        s.radix = 10;
        ASSERT_TRUE(rules.AddPattern("R", &s, 1)) << where;
        TagAddress tag{};
        tag.dataType = DT_SHORT;
        EXPECT_EQ(rules.ParseAddress(c.text, &tag), c.accepted ? 1 : 0) << where;
        if (c.accepted) {
            EXPECT_EQ(tag.address, c.address) << where;
            EXPECT_EQ(tag.length, c.length) << where;
            EXPECT_EQ(tag.extra1, c.extra1) << where;
        }
    }
}

// Refused tables must not be added even in part, which the final count of 0 confirms.
TEST(AddressRules, AddPatternRefusesOutOfBoundsTables) {
    AddressRules rules;
    TypeSyntax tooMany{};
    tooMany.fieldCount = 5;
    TypeSyntax negativeWidth{};
    // The field count is still 0 here, so widths are checked in slots the syntax does not use as
    // well.
    negativeWidth.digits[2] = -1;
    TypeSyntax negativeCount{};
    negativeCount.fieldCount = -1;
    TypeSyntax unterminated{};
    // Filling the whole array leaves no terminating zero, and a string search for the separator
    // would read past its end.
    std::memset(unterminated.separator, '.', sizeof unterminated.separator);
    EXPECT_FALSE(rules.AddPattern("A", &tooMany, 1));
    EXPECT_FALSE(rules.AddPattern("A", &negativeWidth, 1));
    EXPECT_FALSE(rules.AddPattern("A", &negativeCount, 1));
    EXPECT_FALSE(rules.AddPattern("A", &unterminated, 1));
    EXPECT_FALSE(rules.AddPattern(std::string(52, 'P').c_str(), nullptr, 0));
    EXPECT_EQ(rules.patternCount, 0u);
}

struct ScanCase {
    const char* text;
    std::int32_t digits;
    std::int32_t radix;
    std::int32_t minimum;
    std::int32_t maximum;
    bool accepted;
    std::int32_t value;
};

class ScanNumberCases : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanNumberCases, Reads) {
    const ScanCase& c = GetParam();
    // On refusal only the result is checked, so these cases promise nothing about what out then
    // holds.
    std::int32_t out = -1;
    EXPECT_EQ(ScanNumber(c.text, &out, c.digits, c.minimum, c.maximum, c.radix), c.accepted ? 1 : 0)
        << c.text;
    if (c.accepted) {
        EXPECT_EQ(out, c.value);
    }
}

// A width of 0 takes digits up to the first character that is none in the radix: 78 in radix 8
// gives 7. A width of 3 takes exactly three, so 1234 gives 123 and 12 is refused. The value too
// large for 32 bits is refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(Cases, ScanNumberCases,
                         testing::Values(ScanCase{"123abc", 0, 10, 0, 1000, true, 123},
                                         ScanCase{"abc", 0, 10, 0, 1000, false, 0},
                                         ScanCase{"", 0, 10, 0, 1000, false, 0},
                                         ScanCase{"12", 3, 10, 0, 1000, false, 0},
                                         ScanCase{"1234", 3, 10, 0, 1000, true, 123},
                                         ScanCase{"7f", 0, 16, 0, 1000, true, 127},
                                         ScanCase{"78", 0, 8, 0, 1000, true, 7},
                                         ScanCase{"5", 0, 10, 6, 1000, false, 0},
                                         ScanCase{"99999999999", 0, 10, 0, INT32_MAX, false, 0}));

TEST(ScanNumber, NullTextFails) {
    std::int32_t out = 5;
    EXPECT_EQ(ScanNumber(nullptr, &out, 0, 0, 10, 10), 0);
}

}  // namespace
