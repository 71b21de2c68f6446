// The calls that torvane-scan makes on a driver object, against a recording driver.
#include "host/scan/session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/output/gbk_text.h"

namespace {

// Accepts stations 1..254, the four prefixes and addresses up to 65534; reads answer from `values`,
// addresses missing there fail with ST_READ_FAILED.
class RecordingDriver : public IDeviceDriver {
public:
    // The test owns the driver on its stack, so the reference counts are constants and Release
    // deletes nothing.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    std::int32_t STDMETHODCALLTYPE Reserved(std::uint32_t) override { return 1; }
    // The settings are copied, not kept by pointer, so a test can check them after the call even
    // if the caller's struct is gone.
    std::int32_t STDMETHODCALLTYPE OpenDevice(DeviceConfig* config) override {
        calls.push_back("OpenDevice");
        settings = *config->portSettings;
        sharedHandle = config->sharedPortHandle;
        return Result(openOk, ST_INIT_FAILED);
    }
    // Lends out the driver's own array, which is valid only as long as the driver object lives.
    std::int32_t STDMETHODCALLTYPE GetRegisterAreas(AreaDescriptor** table,
                                                    std::int16_t* count) override {
        *table = areas;
        *count = 4;
        return 4;
    }
    std::int32_t STDMETHODCALLTYPE ParseTagAddress(const char* text, TagAddress* tag) override {
        // Logged before any check, so refused texts appear in the call list too. The number after
        // the text is the data type that the caller had to set before the call.
        calls.push_back(std::string("ParseTagAddress ") + text + " " +
                        std::to_string(tag->dataType));
        const std::string s(text);
        const std::string prefixes = "0x1x3x4x";
        // The position of the two-character prefix gives the area: "4x" is found at 6, so area 3.
        // An odd position means a match across two prefixes, such as "x3" at 3, and is refused.
        const std::size_t at = prefixes.find(s.substr(0, 2));
        if (s.size() < 3 || at == std::string::npos || at % 2 != 0)
            return Result(false, ST_BAD_REGISTER);
        tag->area = static_cast<std::int16_t>(at / 2);
        // stoi stops at the first character that is not a digit, so "5,3" gives address 5 and the
        // length is taken from behind the comma below.
        tag->address = std::stoi(s.substr(2));
        if (tag->address > 65534) return Result(false, ST_BAD_REGISTER);
        const std::size_t comma = s.find(',');
        // An address without a comma leaves length 0, not 1.
        tag->length = static_cast<std::int16_t>(
            comma == std::string::npos ? 0 : std::stoi(s.substr(comma + 1)));
        return 1;
    }
    std::int32_t STDMETHODCALLTYPE ParseStationAddress(const char* text,
                                                       std::int32_t* station) override {
        calls.push_back(std::string("ParseStationAddress ") + text);
        // atoi gives 0 for text that is no number, which the range check then refuses like any
        // other bad station.
        const int number = std::atoi(text);
        if (number < 1 || number > 254) return Result(false, ST_BAD_STATION);
        *station = number;
        return 1;
    }
    std::int32_t STDMETHODCALLTYPE ReadTag(const std::int32_t* station, TagAddress* tag,
                                           TagValue* value) override {
        calls.push_back("ReadTag " + std::to_string(*station) + " " + std::to_string(tag->address));
        // A test makes a read fail by leaving the address out of the map. Only the unsigned 16-bit
        // slot is filled, whatever type the tag has, so scan tests should use tags of that type or
        // check no other slot.
        const auto found = values.find(tag->address);
        if (found == values.end()) return Result(false, ST_READ_FAILED);
        value->ushortValue = found->second;
        return 1;
    }
    std::int32_t STDMETHODCALLTYPE WriteTag(const std::int32_t* station, TagAddress* tag,
                                            TagValue* value) override {
        // Logs the BCD slot whatever the tag's type is, so a write test has to fill that slot to
        // see its number in the call list.
        calls.push_back("WriteTag " + std::to_string(*station) + " " +
                        std::to_string(tag->address) + " " + std::to_string(value->bcdValue));
        return Result(writeOk, ST_WRITE_FAILED);
    }
    std::int32_t STDMETHODCALLTYPE CloseDevice(std::uint32_t) override {
        calls.push_back("CloseDevice");
        return 1;
    }
    const char* STDMETHODCALLTYPE GetErrorText() override {
        calls.push_back("GetErrorText");
        // Asking for the text also resets the status, so a second call in a row returns the text
        // of ST_OK. A caller has to fetch it once, right after the failure.
        return kStatusTexts[std::exchange(status, ST_OK)];
    }

    // Turns a check into the 1 or 0 of the interface and stores the code on failure. A success
    // leaves an older code in place until GetErrorText takes it.
    std::int32_t Result(bool ok, std::int32_t failure) {
        if (!ok) status = failure;
        return ok ? 1 : 0;
    }

    // The table is in the order of the area numbers that ParseTagAddress derives. The second field
    // tells writable areas (3, for 0x and 4x) from those the write test expects to be refused (1,
    // for 1x and 3x).
    AreaDescriptor areas[4] = {
        {"0x", 3, 1, 1}, {"1x", 1, 1, 1}, {"3x", 1, 188, 188}, {"4x", 3, 188, 188}};
    std::vector<std::string> calls;
    std::map<std::int32_t, std::uint16_t> values;
    PortSettings settings{};
    // Starts as a non-null dummy, so that the null check in the open test can pass only if
    // OpenDevice really received a null handle.
    HANDLE sharedHandle = reinterpret_cast<HANDLE>(1);
    bool openOk = true;
    bool writeOk = true;
    std::int32_t status = ST_OK;
};

// Each option differs from its neighbours where it can, so swapped fields would show. Some are
// converted on the way: 7 data bits become a zero dataBits8 flag, 2 stop bits a nonzero flag, and
// rs485 port mode 1.
TEST(Session, OpenPassesTheLineSettings) {
    // The driver is declared before the session, here and in the other tests, so it is destroyed
    // after it and the session's pointer stays valid throughout.
    RecordingDriver driver;
    host::Session session(&driver);
    host::Options options;
    options.portIndex = 4;
    options.baudIndex = 6;
    options.dataBits = 7;
    options.stopBits = 2;
    options.parityIndex = 2;
    options.rs485 = true;
    options.timeoutMs = 250;
    std::string status;
    ASSERT_TRUE(session.Open(options, status));
    EXPECT_EQ(driver.settings.portIndex, 4);
    EXPECT_EQ(driver.settings.baudIndex, 6u);
    EXPECT_EQ(driver.settings.dataBits8, 0);
    EXPECT_NE(driver.settings.twoStopBits, 0);
    EXPECT_EQ(driver.settings.parityIndex, 2);
    EXPECT_EQ(driver.settings.portMode, 1);
    EXPECT_EQ(driver.settings.timeoutMs, 250u);
    EXPECT_EQ(driver.sharedHandle, nullptr);

    // A refused open has to return false and put the driver's text, converted from GBK to UTF-8,
    // into the status argument.
    driver.openOk = false;
    EXPECT_FALSE(session.Open(options, status));
    EXPECT_EQ(status, host::GbkToUtf8(kStatusTexts[ST_INIT_FAILED]));
}

TEST(Session, BindsStationsAndEveryItemOfAnArray) {
    RecordingDriver driver;
    host::Session session(&driver);
    // The second argument is only the option name for error messages. The number returned serves
    // as the default station for the tags bound below.
    const std::int32_t station = session.BindStation("7", "-a");
    const host::BoundTag single = session.Bind(host::ParseTagEntry("4x10:bcd"), station);
    // The "3/" in front of the address overrides default station 7, which is why the station text
    // goes to the driver before the tag text.
    const host::BoundTag array = session.Bind(host::ParseTagEntry("3/0x5,3"), station);
    EXPECT_EQ(single.station, 7);
    EXPECT_EQ(array.station, 3);
    ASSERT_EQ(array.items.size(), 3u);
    EXPECT_EQ(array.items[0].length, 3);
    EXPECT_EQ(array.items[2].address, 7);
    // The first item is bound with the full text, ",3" included, and so carries the length. The
    // others are bound one by one from plain addresses, 0x6 and 0x7. The trailing numbers are data
    // types: 16 was asked for as bcd, and 1 is the default for a coil.
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{"ParseStationAddress 7", "ParseTagAddress 4x10 16",
                                        "ParseStationAddress 3", "ParseTagAddress 0x5,3 1",
                                        "ParseTagAddress 0x6 1", "ParseTagAddress 0x7 1"}));
}

// Four longs take eight registers. The text sent to the driver therefore carries 4 x 2 - 1 = 7 as
// its length, and the items start at 1, 3, 5 and 7. An explicit count of 1 is converted too: one
// float gives 1 x 2 - 1 = 1.
TEST(Session, ThirtyTwoBitArraysStepTwoRegistersAndPollTheirWholeRange) {
    RecordingDriver driver;
    host::Session session(&driver);
    const host::BoundTag array = session.Bind(host::ParseTagEntry("4x1,4:long"), 1);
    const host::BoundTag floats = session.Bind(host::ParseTagEntry("3x9,1:float"), 1);
    EXPECT_EQ(array.items[0].length, 7);  // 8 registers: the module polls length + 1
    EXPECT_EQ(floats.items[0].length, 1);
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{"ParseTagAddress 4x1,7 32", "ParseTagAddress 4x3 32",
                                        "ParseTagAddress 4x5 32", "ParseTagAddress 4x7 32",
                                        "ParseTagAddress 3x9,1 128"}));
}

TEST(Session, RefusedTextsCarryTheModuleStatus) {
    RecordingDriver driver;
    host::Session session(&driver);
    try {
        session.BindStation("255", "-a");
        // Reached only if the call did not throw. Without it, a text that was wrongly accepted
        // would pass the test unnoticed.
        ADD_FAILURE();
    } catch (const host::UsageError& error) {
        EXPECT_EQ(error.argument, "-a");
        EXPECT_NE(error.message.find(host::GbkToUtf8(kStatusTexts[ST_BAD_STATION])),
                  std::string::npos);
    }
    try {
        session.Bind(host::ParseTagEntry("2x1"), 1);
        ADD_FAILURE();
    } catch (const host::UsageError& error) {
        // A refused tag names its own text as the argument, while a station names the option it
        // came from. The message also lists the area names of the driver's table.
        EXPECT_EQ(error.argument, "tag '2x1'");
        EXPECT_NE(error.message.find(host::GbkToUtf8(kStatusTexts[ST_BAD_REGISTER])),
                  std::string::npos);
        EXPECT_NE(error.message.find("(areas 0x, 1x, 3x, 4x)"), std::string::npos);
    }
}

// The driver parses 3x1 and 1x1 without complaint, so this refusal has to come from the session's
// look at the area table. The error names --write, not the tag.
TEST(Session, WritesGoOnlyToAreasTheTableMarksWritable) {
    RecordingDriver driver;
    host::Session session(&driver);
    EXPECT_EQ(session.BindWritable(host::ParseTagEntry("4x1"), 1).items[0].area, AREA_HOLDING_REGS);
    EXPECT_EQ(session.BindWritable(host::ParseTagEntry("0x1"), 1).items[0].area, AREA_COILS);
    for (const char* readOnly : {"3x1", "1x1"}) {
        try {
            session.BindWritable(host::ParseTagEntry(readOnly), 1);
            ADD_FAILURE() << readOnly;
        } catch (const host::UsageError& error) {
            EXPECT_EQ(error.argument, "--write");
            EXPECT_NE(error.message.find("is read only"), std::string::npos) << error.message;
        }
    }
}

TEST(Session, ScanReadsEachItemAndAsksForTextsOnlyAfterFailures) {
    RecordingDriver driver;
    driver.values = {{1, 11}, {2, 12}};
    host::Session session(&driver);
    const std::vector<host::BoundTag> tags = {session.Bind(host::ParseTagEntry("4x1,3"), 1),
                                              session.Bind(host::ParseTagEntry("2/4x2"), 1)};
    // Drops the calls made while binding, so the comparison below sees only those of the scan.
    driver.calls.clear();
    const host::ScanReport report = session.Scan(tags, 5);
    // Address 3 has no value, so the first tag fails on its last item, and the text is fetched
    // before the next tag is read. A later fetch could return the status of another read.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"ReadTag 1 1", "ReadTag 1 2", "ReadTag 1 3",
                                                      "GetErrorText", "ReadTag 2 2"}));
    EXPECT_EQ(report.number, 5u);
    // Counts failed tags, not failed items.
    EXPECT_EQ(report.failed, 1);
    ASSERT_EQ(report.readings.size(), 2u);
    EXPECT_FALSE(report.readings[0].ok);
    EXPECT_EQ(report.readings[0].status, host::GbkToUtf8(kStatusTexts[ST_READ_FAILED]));
    // Items read before the failure may hold values of an earlier poll: none is shown.
    ASSERT_EQ(report.readings[0].values.size(), 3u);
    for (const auto& value : report.readings[0].values) EXPECT_FALSE(value.has_value());
    EXPECT_TRUE(report.readings[1].ok);
    // The call list holds no GetErrorText for this tag, so the "OK" does not come from the driver.
    EXPECT_EQ(report.readings[1].status, "OK");
}

TEST(Session, ArrayItemsPastTheLastAddressReadAsFailed) {
    RecordingDriver driver;
    driver.values = {{65533, 1}, {65534, 2}};
    host::Session session(&driver);
    // Four items are asked for, but the driver refuses addresses above 65534. Binding does not
    // throw: it keeps the two items that exist, 65533 and 65534.
    const host::BoundTag tag = session.Bind(host::ParseTagEntry("4x65533,4"), 1);
    EXPECT_EQ(tag.items.size(), 2u);
    driver.calls.clear();
    const host::ScanReport report = session.Scan({tag}, 1);
    // The items that exist are still read, both with success. The tag fails all the same, with the
    // bad-register text and without asking the driver for one during the scan.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"ReadTag 1 65533", "ReadTag 1 65534"}));
    EXPECT_EQ(report.failed, 1);
    const host::Reading& reading = report.readings.at(0);
    EXPECT_FALSE(reading.ok);
    EXPECT_EQ(reading.status, host::GbkToUtf8(kStatusTexts[ST_BAD_REGISTER]));
    // One slot for each item asked for, not for each item bound, so the output keeps the length
    // the user typed.
    ASSERT_EQ(reading.values.size(), 4u);
    for (const auto& value : reading.values) EXPECT_FALSE(value.has_value());
}

TEST(Session, WriteReportsTheModuleStatus) {
    RecordingDriver driver;
    host::Session session(&driver);
    // Station 9 is passed as a number, so no ParseStationAddress call is logged. That makes the
    // parse of the tag call 0 and the first write call 1, as the last check expects.
    const host::BoundTag tag = session.Bind(host::ParseTagEntry("4x2:bcd"), 9);
    TagValue value{};
    value.bcdValue = 1234;
    EXPECT_TRUE(session.Write(tag, value).ok);
    driver.writeOk = false;
    const host::WriteOutcome failed = session.Write(tag, value);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.status, host::GbkToUtf8(kStatusTexts[ST_WRITE_FAILED]));
    session.Close();
    EXPECT_EQ(driver.calls.back(), "CloseDevice");
    EXPECT_EQ(driver.calls[1], "WriteTag 9 2 1234");
}

}  // namespace
