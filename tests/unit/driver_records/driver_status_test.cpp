/*
 * Checks how DriverStatus turns a numeric code into text. Set stores a code and returns 1, or
 * returns 0 and leaves the old code in place. Text looks the stored code up, and its argument
 * decides whether the code survives the call: 0 keeps it, 1 puts it back to ST_OK once the text is
 * chosen.
 */
#include "driver/driver_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/driver_interface.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Unsigned bytes make the comparison independent of whether char is signed: 0xB3 would be negative
// in a signed char. The copy ends at the first zero byte.
Bytes BytesOf(const char* text) {
    const std::string s(text);
    return Bytes(s.begin(), s.end());
}

TEST(DriverStatus, TableTextsAreGbkBytes) {
    const std::vector<Bytes> expected = {
        {'O', 'K'},
        {0xB3, 0xF5, 0xCA, 0xBC, 0xBB, 0xAF, 0xC9, 0xE8, 0xB1, 0xB8, 0xB4, 0xED, 0xCE, 0xF3, 0x21},
        {0xB4, 0xED, 0xCE, 0xF3, 0xB5, 0xC4, 0xC9, 0xE8, 0xB1, 0xB8, 0xB5, 0xD8, 0xD6, 0xB7, 0x21},
        {0xB2, 0xBB, 0xD6, 0xA7, 0xB3, 0xD6, 0xB8, 0xC3, 0xBC, 0xC4, 0xB4, 0xE6, 0xC6, 0xF7, 0x21},
        {0xB4, 0xED, 0xCE, 0xF3, 0xB5, 0xC4, 0xCA, 0xFD, 0xBE, 0xDD, 0xC0, 0xE0, 0xD0, 0xCD, 0x21},
        {0xB6, 0xC1, 0xC9, 0xE8, 0xB1, 0xB8, 0xB4, 0xED, 0xCE, 0xF3, 0x21},
        {0xD0, 0xB4, 0xC9, 0xE8, 0xB1, 0xB8, 0xB4, 0xED, 0xCE, 0xF3, 0x21},
        {0xC9, 0xE8, 0xB1, 0xB8, 0xB3, 0xAC, 0xCA, 0xB1, 0xB2, 0xBB, 0xCF, 0xEC, 0xD3, 0xA6, 0x21},
        {0xCE, 0xB4, 0xD6, 0xAA, 0xB4, 0xED, 0xCE, 0xF3, 0x21},
    };
    DriverStatus status;
    for (int code = 0; code < 9; ++code) {
        ASSERT_EQ(status.Set(code), 1);
        EXPECT_EQ(BytesOf(status.Text(0)), expected[code]) << "code " << code;
    }
}

TEST(DriverStatus, SetRefusesCustomAndKeepsCode) {
    DriverStatus status;
    ASSERT_EQ(status.Set(ST_READ_FAILED), 1);
    EXPECT_EQ(status.Set(ST_CUSTOM), 0);
    EXPECT_EQ(status.code, ST_READ_FAILED);
}

TEST(DriverStatus, TextWithResetGivesTextThenOk) {
    DriverStatus status;
    status.Set(ST_BAD_STATION);
    // The first call must pick its text before it resets the code; the second call then sees
    // ST_OK.
    EXPECT_STREQ(status.Text(1), kStatusTexts[ST_BAD_STATION]);
    EXPECT_STREQ(status.Text(1), "OK");
    EXPECT_EQ(status.code, ST_OK);
}

TEST(DriverStatus, TextWithoutResetKeepsCode) {
    DriverStatus status;
    status.Set(ST_WRITE_FAILED);
    status.Text(0);
    EXPECT_EQ(status.code, ST_WRITE_FAILED);
}

TEST(DriverStatus, CustomCodeGivesOwnText) {
    DriverStatus status;
    status.customText = "line 3 down";
    // Assigned directly, because Set refuses ST_CUSTOM.
    status.code = ST_CUSTOM;
    EXPECT_STREQ(status.Text(0), "line 3 down");
}

TEST(DriverStatus, CodesOutsideTheTableGiveUnknownText) {
    DriverStatus status;
    // Set accepts these codes, negative ones included, so Text has to check both ends of the range
    // before it indexes the table.
    for (std::int32_t code : {10, 100, -1, INT32_MIN}) {
        ASSERT_EQ(status.Set(code), 1);
        EXPECT_STREQ(status.Text(1), kStatusTexts[ST_UNKNOWN]) << code;
    }
}

}  // namespace
