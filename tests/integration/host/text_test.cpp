// Value texts, status-text conversion and the printed scan of torvane-scan.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/output/gbk_text.h"
#include "host/output/scan_output.h"
#include "host/output/station_stats.h"
#include "host/tags/tag_value_text.h"

namespace {

using host::FormatValue;
using host::ParseValue;

// A long takes both the signed and the unsigned range, so "-1" and "4294967295" give the same 32
// bits. The 16-bit types are strict: -32768 belongs to short and 65535 to ushort.
TEST(ValueText, ParseFillsTheSlotOfTheType) {
    EXPECT_EQ(ParseValue(DT_BIT, "1").bitValue, 1);
    EXPECT_EQ(ParseValue(DT_SHORT, "-32768").shortValue, -32768);
    EXPECT_EQ(ParseValue(DT_USHORT, "0xFFFF").ushortValue, 65535);
    EXPECT_EQ(ParseValue(DT_BCD, "9999").bcdValue, 9999);
    EXPECT_EQ(ParseValue(DT_LONG, "4294967295").longValue, 0xFFFFFFFFu);
    EXPECT_EQ(ParseValue(DT_LONG, "-1").longValue, 0xFFFFFFFFu);
    EXPECT_EQ(ParseValue(DT_LONG, "0x12345678").longValue, 0x12345678u);
    EXPECT_EQ(ParseValue(DT_FLOAT, "-12.25").floatValue, -12.25f);
    // Values just outside each range, such as 32768 for short or 10000 for four BCD digits, and
    // malformed texts: empty, a bare "0x", a doubled sign, trailing letters. Float refuses both
    // overflow and "nan". The last entry has a good text, but 2 is not a type that ParseValue
    // accepts.
    const std::vector<std::pair<std::int16_t, const char*>> bad = {
        {DT_BIT, "2"},        {DT_BIT, ""},       {DT_SHORT, "32768"}, {DT_USHORT, "-1"},
        {DT_USHORT, "65536"}, {DT_BCD, "10000"},  {DT_BCD, "-1"},      {DT_LONG, "4294967296"},
        {DT_LONG, "1.5"},     {DT_FLOAT, "1e99"}, {DT_FLOAT, "nan"},   {DT_FLOAT, "1.0x"},
        {DT_SHORT, "0x"},     {DT_SHORT, "--1"},  {DT_SHORT, "010a"},  {2, "1"},
    };
    for (const auto& [type, text] : bad) {
        EXPECT_THROW(ParseValue(type, text), host::TextError) << type << " " << text;
    }
}

TEST(ValueText, FormatReadsTheSlotOfTheType) {
    // Every slot gets a different value, so reading the wrong one shows. The three 16-bit values
    // are what 0x8001 means in each type: -32767 signed, 32769 unsigned and 8001 as BCD.
    TagValue value{};
    value.bitValue = 1;
    value.shortValue = -32767;
    value.ushortValue = 32769;
    value.bcdValue = 8001;
    value.longValue = 0x56781234u;
    value.floatValue = 1.5f;
    EXPECT_EQ(FormatValue(DT_BIT, value), "1");
    EXPECT_EQ(FormatValue(DT_SHORT, value), "-32767");
    EXPECT_EQ(FormatValue(DT_USHORT, value), "32769");
    EXPECT_EQ(FormatValue(DT_BCD, value), "8001");
    EXPECT_EQ(FormatValue(DT_LONG, value), "1450709556");
    EXPECT_EQ(FormatValue(DT_FLOAT, value), "1.5");
    // The text form prints the short 0.1, while JSON prints nine significant digits, enough to get
    // the same float back when the number is parsed.
    value.floatValue = 0.1f;
    EXPECT_EQ(FormatValue(DT_FLOAT, value), "0.1");
    EXPECT_EQ(host::FormatJsonValue(DT_FLOAT, value), "0.100000001");
    value.floatValue = std::numeric_limits<float>::quiet_NaN();
    // JSON has no literal for NaN or the infinities, so they are written as strings to keep the
    // output parseable.
    EXPECT_EQ(host::FormatJsonValue(DT_FLOAT, value), "\"NaN\"");
    value.floatValue = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(host::FormatJsonValue(DT_FLOAT, value), "\"-Infinity\"");
}

TEST(ValueText, SignedAndHexDisplays) {
    using host::Display;
    TagValue value{};
    value.ushortValue = 0x00AB;
    // Stored unsigned, this is 4294967296 - 400000 = 4294567296, the default display. Signed
    // display reads the same bits as two's complement.
    value.longValue = static_cast<std::uint32_t>(-400000);  // what a pair holding -400000 reads
    EXPECT_EQ(FormatValue(DT_LONG, value), "4294567296");
    EXPECT_EQ(FormatValue(DT_LONG, value, Display::Signed), "-400000");
    EXPECT_EQ(host::FormatJsonValue(DT_LONG, value, Display::Signed), "-400000");
    EXPECT_EQ(FormatValue(DT_LONG, value, Display::Hex), "0xFFF9E580");
    // Hex is padded to the width of the type, four digits for a 16-bit value and eight for a
    // 32-bit one. JSON needs quotes around it, as it has no hex numbers, while the signed form
    // stays a bare number.
    EXPECT_EQ(FormatValue(DT_USHORT, value, Display::Hex), "0x00AB");
    EXPECT_EQ(host::FormatJsonValue(DT_USHORT, value, Display::Hex), "\"0x00AB\"");
    value.floatValue = 2.5f;
    // A float in hex shows its IEEE 754 bits, not a converted integer: 2.5 is 1.25 x 2, which is
    // stored as 0x40200000.
    EXPECT_EQ(FormatValue(DT_FLOAT, value, Display::Hex), "0x40200000");
}

TEST(GbkText, StatusTextsBecomeUtf8) {
    // Indexed by status code, so the order must follow kStatusTexts. The bytes are escaped so that
    // the expected texts do not depend on the encoding of this source file.
    const std::vector<std::string> expected = {
        "OK",
        "\xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96\xE8\xAE\xBE\xE5\xA4\x87\xE9\x94\x99\xE8\xAF\xAF!",
        "\xE9\x94\x99\xE8\xAF\xAF\xE7\x9A\x84\xE8\xAE\xBE\xE5\xA4\x87\xE5\x9C\xB0\xE5\x9D\x80!",
        "\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81\xE8\xAF\xA5\xE5\xAF\x84\xE5\xAD\x98\xE5\x99\xA8!",
        "\xE9\x94\x99\xE8\xAF\xAF\xE7\x9A\x84\xE6\x95\xB0\xE6\x8D\xAE\xE7\xB1\xBB\xE5\x9E\x8B!",
        "\xE8\xAF\xBB\xE8\xAE\xBE\xE5\xA4\x87\xE9\x94\x99\xE8\xAF\xAF!",
        "\xE5\x86\x99\xE8\xAE\xBE\xE5\xA4\x87\xE9\x94\x99\xE8\xAF\xAF!",
        "\xE8\xAE\xBE\xE5\xA4\x87\xE8\xB6\x85\xE6\x97\xB6\xE4\xB8\x8D\xE5\x93\x8D\xE5\xBA\x94!",
        "\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF!",
    };
    // Has to stop the test, not just report: with a new status text and no entry here, the loop
    // would index past the end of the vector.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kStatusTextCount));
    for (int code = 0; code < kStatusTextCount; ++code) {
        EXPECT_EQ(host::GbkToUtf8(kStatusTexts[code]), expected[code]) << "code " << code;
    }
    EXPECT_EQ(host::GbkToUtf8(""), "");
}

TEST(GbkText, BrokenBytesDoNotStopTheText) {
    // A lead byte with no trail byte at the end, after a good character.
    const std::string text = host::GbkToUtf8(
        "\xB6\xC1"
        "A\xB6");
    EXPECT_EQ(text.substr(0, 4),
              "\xE8\xAF\xBB"
              "A");
    // Something must stand for the broken byte after the four good ones, but the test does not fix
    // what it is.
    EXPECT_GT(text.size(), 4u);
}

// One good single tag and one failed array, with a report filled by hand. Readings pair with tags
// by position, and the failed count has to agree with the readings, since nothing here computes
// it. Tests change the report freely because each gets a new fixture.
struct OutputFixture : ::testing::Test {
    OutputFixture() {
        tags.push_back(Tag("counter", "4x1", DT_USHORT, 0, 1));
        // The quotes in the name test the escaping in JSON and the column width in the table.
        tags.push_back(Tag("coils \"a\"", "0x1,3", DT_BIT, 3, 2));
        report.number = 4;
        report.durationMs = 12.34;
        report.failed = 1;
        report.unixMs = 1700000000123;
        host::Reading counter;
        TagValue v{};
        v.ushortValue = 42;
        counter.values = {v};
        host::Reading coils;
        coils.ok = false;
        coils.status = host::GbkToUtf8(kStatusTexts[ST_READ_FAILED]);
        TagValue on{};
        on.bitValue = 1;
        // The empty middle item prints as null in JSON and as a dash in the table. It also shows
        // that the formatters print values even for a failed reading, so hiding them is left to
        // the scan.
        coils.values = {on, std::nullopt, on};
        report.readings = {counter, coils};
    }
    // Builds a tag without a driver, so its items stay blank and only their number counts. Length
    // 0 means a single value and still gets one item, while length 3 gets three.
    static host::BoundTag Tag(const char* name, const char* address, std::int16_t type, int length,
                              std::int32_t station) {
        host::BoundTag tag;
        tag.entry.name = name;
        tag.entry.address = address;
        tag.entry.dataType = type;
        tag.entry.length = length;
        tag.station = station;
        tag.items.resize(length > 1 ? length : 1);
        return tag;
    }
    std::vector<host::BoundTag> tags;
    host::ScanReport report;
};

TEST_F(OutputFixture, JsonObjectPerScan) {
    EXPECT_EQ(host::FormatJson(tags, report),
              "{\"scan\":4,\"registration\":false,\"time\":\"2023-11-14T22:13:20.123Z\","
              "\"duration_ms\":12.3,\"failed\":1,\"read_back\":false,\"tags\":["
              "{\"name\":\"counter\",\"station\":1,\"address\":\"4x1\",\"type\":\"ushort\","
              "\"value\":42,\"ok\":true,\"status\":\"OK\"},"
              "{\"name\":\"coils \\\"a\\\"\",\"station\":2,\"address\":\"0x1,3\",\"type\":\"bit\","
              "\"value\":[1,null,1],\"ok\":false,"
              "\"status\":\"\xE8\xAF\xBB\xE8\xAE\xBE\xE5\xA4\x87\xE9\x94\x99\xE8\xAF\xAF!\"}]}\n");
    // Scan number 0 marks the registration scan. The values are still in the report, but the
    // formatter has to print null, as nothing has been read yet.
    report.number = 0;  // registers only: no values and no "ok"
    const std::string registration = host::FormatJson(tags, report);
    EXPECT_NE(registration.find("\"registration\":true"), std::string::npos);
    EXPECT_NE(registration.find("\"value\":null,\"registered\":true,\"status\""), std::string::npos)
        << registration;
    EXPECT_EQ(registration.find("\"ok\""), std::string::npos) << registration;
}

TEST_F(OutputFixture, TableLinesUpColumns) {
    const std::string table = host::FormatTable(tags, report);
    std::vector<std::string> lines;
    // Collects only lines that end in a newline, so a table whose last line lacks one fails the
    // count below.
    for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(table.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 4u);
    // Compares the start of the header only. The duration and failure count are checked
    // separately, which leaves the rest of the line free.
    EXPECT_EQ(lines[0].rfind("scan 4  22:13:20.123Z  ", 0), 0u) << lines[0];  // UTC, as traces
    EXPECT_NE(lines[0].find("12.3 ms  1 failed"), std::string::npos);
    EXPECT_EQ(lines[1], "tag        station  address  type    value      status");
    // Each column is as wide as its longest cell plus two spaces. The name of the coils tag has 9
    // characters, so the second column starts at position 11 in each row.
    EXPECT_EQ(lines[2], "counter    1        4x1      ushort  42         OK");
    EXPECT_EQ(lines[3],
              "coils \"a\"  2        0x1,3    bit     [1, -, 1]  " + report.readings[1].status);
}

// The header shows both the chosen value and where it came from. The other tests pass no choice,
// and the exact JSON of the first one has no "reply_end" key, so the field appears only when a
// choice is set.
TEST_F(OutputFixture, ScanHeaderNamesASetReplyEnd) {
    ReplyEndChoice replyEnd;
    replyEnd.mode = ReplyEnd::Frame;
    replyEnd.value = "frame";
    replyEnd.origin = "TORVANE_REPLY_END";
    replyEnd.set = true;
    const std::string table = host::FormatTable(tags, report, replyEnd);
    EXPECT_NE(table.find(" failed  reply end frame (TORVANE_REPLY_END)\n"), std::string::npos);
    EXPECT_NE(host::FormatJson(tags, report, replyEnd)
                  .find(",\"reply_end\":\"frame (TORVANE_REPLY_END)\",\"tags\":"),
              std::string::npos);
}

TEST_F(OutputFixture, RegistrationScanIsOneLinePlusItsFailures) {
    report.number = 0;
    // The failed coils tag gets a line with its status, while the good counter is only part of the
    // total of 2.
    EXPECT_EQ(host::FormatRegistration(tags, report),
              "registration scan: 2 tags registered in 12.3 ms, values from scan 1 on\n"
              "  coils \"a\": " +
                  report.readings[1].status + "\n");
}

TEST(JsonOutput, WriteValuesAreTypedAndResponseTimesNullBeforeAGoodReply) {
    host::WriteRequest write;
    write.tag = host::ParseTagEntry("4x61:float");
    write.valueText = "2.5";
    write.value = host::ParseValue(DT_FLOAT, write.valueText);
    // The last argument selects JSON when true and plain text when false. The value appears as the
    // number 2.5 without quotes, although the request also holds the text it was typed as.
    const std::string json = host::FormatWrite(write, host::WriteOutcome{}, true);
    EXPECT_NE(json.find("\"value\":2.5,"), std::string::npos) << json;
    const std::string text = host::FormatWrite(write, host::WriteOutcome{}, false);
    EXPECT_NE(text.find("halves exchanged"), std::string::npos) << text;

    // Both requests timed out, so there is no response time to report. The JSON must say null,
    // since a zero would look like a very fast reply.
    StationHealth silent{};
    silent.station = 3;
    silent.requests = 2;
    silent.timeouts = 2;
    silent.msSinceLastGood = 0xFFFFFFFF;
    const std::string stats = host::FormatStatsJson({silent});
    EXPECT_NE(stats.find("\"last_response_ms\":null,\"mean_response_ms\":null"), std::string::npos)
        << stats;
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(host::JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
}

}  // namespace
