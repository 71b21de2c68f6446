// The driver on a real pty line against Debian's pymodbus server (map in pymodbus_server.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "modbus/modbus_rtu_driver.h"
#include "tests/integration/modbus/pymodbus_peer.h"
#include "tests/support/line_settings.h"

namespace {

using testing::ElementsAre;

// Counts the transactions, so block reads show on a line we cannot tap.
class LineDriver : public ModbusRtuDriver {
public:
    std::uint32_t STDMETHODCALLTYPE OwnerOffset() override { return 0; }
    int Transact(ByteBuffer& buffer, std::uint32_t* length, std::uint32_t* a,
                 std::uint32_t* b) override {
        // Copied before the base call, which gets the buffer by reference and may change it. Only
        // the first *length bytes belong to the request.
        requests.emplace_back(buffer.begin(), buffer.begin() + *length);
        return SerialDriverBase::Transact(buffer, length, a, b);
    }
    std::vector<ByteBuffer> requests;
};

class PymodbusTest : public testing::Test {
protected:
    // One server serves the whole suite, answering for stations 1 and 17. TORVANE_COM1 must name
    // the near end of the line before a driver opens its port.
    static void SetUpTestSuite() {
        peer = std::make_unique<PymodbusPeer>("1,17");
        if (peer->Ready()) setenv("TORVANE_COM1", peer->Device().c_str(), 1);
    }
    static void TearDownTestSuite() { peer.reset(); }

    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test uses a driver that was
        // never opened.
        ASSERT_TRUE(peer->Ready()) << "pymodbus server did not start";
        driver = Open();
    }

    static std::unique_ptr<LineDriver> Open() {
        auto opened = std::make_unique<LineDriver>();
        opened->port = std::make_unique<SerialPort>();
        // config holds only a pointer to the settings. Static storage keeps that pointer valid
        // after Open returns.
        static PortSettings settings{};
        settings = Line9600(300);
        DeviceConfig config{};
        config.portSettings = &settings;
        EXPECT_EQ(opened->OpenDevice(&config), 1);
        return opened;
    }

    TagAddress Tag(const char* text, std::int16_t dataType) {
        TagAddress tag{};
        tag.dataType = dataType;
        EXPECT_EQ(driver->ParseTagAddress(text, &tag), 1) << text;
        return tag;
    }

    std::int32_t Read(const char* text, std::int16_t type, TagValue& value,
                      std::int32_t station = 1) {
        // The address is parsed anew on each call, so nothing carries over between two reads in
        // the tag itself; what the driver remembers lives in the driver.
        TagAddress tag = Tag(text, type);
        return driver->ReadTag(&station, &tag, &value);
    }

    // The value after the first (registering) read: the second read polls the device.
    TagValue Polled(const char* text, std::int16_t type, std::int32_t station = 1) {
        TagValue value{};
        // This read succeeds without asking the device, so its value says nothing yet and is
        // overwritten by the next one.
        EXPECT_EQ(Read(text, type, value, station), 1) << text;
        EXPECT_EQ(Read(text, type, value, station), 1) << text;
        EXPECT_EQ(driver->status.code, ST_OK) << text;
        return value;
    }

    static std::unique_ptr<PymodbusPeer> peer;
    std::unique_ptr<LineDriver> driver;
};

std::unique_ptr<PymodbusPeer> PymodbusTest::peer;

TEST_F(PymodbusTest, ReadsEveryAreaAndType) {
    EXPECT_EQ(Polled("0x1", DT_BIT).bitValue, 1);
    EXPECT_EQ(Polled("0x2", DT_BIT).bitValue, 0);
    EXPECT_EQ(Polled("1x1", DT_BIT).bitValue, 0);
    EXPECT_EQ(Polled("1x2", DT_BIT).bitValue, 1);
    for (const char* area : {"3x", "4x"}) {
        const std::string at = area;
        const TagValue bcd = Polled((at + "11").c_str(), DT_BCD);
        // Register 11 holds four decimal digits and reads as 1234. Register 12 holds 0x8001, and
        // one read fills several slots from it: -32767 signed, 32769 unsigned, 8001 as BCD.
        EXPECT_EQ(bcd.bcdValue, 1234);
        const TagValue word = Polled((at + "12").c_str(), DT_SHORT);
        EXPECT_EQ(word.shortValue, -32767);
        EXPECT_EQ(word.ushortValue, 32769);
        EXPECT_EQ(word.bcdValue, 8001);
        EXPECT_EQ(Polled((at + "13").c_str(), DT_USHORT).bcdValue, 0);
        EXPECT_EQ(Polled((at + "14").c_str(), DT_SHORT).shortValue, -1);
        EXPECT_EQ(Polled((at + "21").c_str(), DT_FLOAT).floatValue, 1.5f);
        EXPECT_EQ(Polled((at + "31").c_str(), DT_LONG).longValue, 0x12345678u);
        // Tag numbers count from 1 and the map from 0, so 4x50 is offset 49 and holds 0x4000 + 49.
        EXPECT_EQ(Polled((at + "50").c_str(), DT_USHORT).ushortValue,
                  (at == "3x" ? 0x3000 : 0x4000) + 49);
    }
    EXPECT_EQ(Polled("4x1", DT_USHORT, 17).ushortValue, 0x4000);
}

TEST_F(PymodbusTest, OneRequestPerBlock) {
    const char* texts[] = {"4x1", "4x2", "4x3", "4x5", "4x8"};
    TagValue value{};
    // The first round only registers the tags, and the next check proves that nothing went over
    // the line.
    for (const char* text : texts) EXPECT_EQ(Read(text, DT_USHORT, value), 1);
    EXPECT_TRUE(driver->requests.empty());
    // In a scan, the read of 4x1 fetches the block and the other four are answered from it.
    // Reading 4x1 again starts the next scan and a new request, so ten reads make two.
    for (int scan = 0; scan < 2; ++scan) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Read(texts[i], DT_USHORT, value), 1) << texts[i];
            // For 4x5 the address is 5, and the expected value is 0x4004.
            EXPECT_EQ(value.ushortValue, 0x4000 + Tag(texts[i], DT_USHORT).address - 1);
        }
    }
    // Station 1, function 3, start 0, count 8, then the CRC with its low byte first. The eight
    // registers span 4x1 to 4x8, so the unused 4x4, 4x6 and 4x7 are read along.
    EXPECT_THAT(driver->requests,
                ElementsAre(ByteBuffer{0x01, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x0C},
                            ByteBuffer{0x01, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x0C}));
}

TEST_F(PymodbusTest, WritesAreConfirmedAndReadBackFromTheDevice) {
    std::int32_t station = 1;
    // value is taken by copy, so WriteTag works on the lambda's own TagValue. The caller reuses
    // one variable, whose older slots stay filled; type picks the one that is sent.
    const auto write = [&](const char* text, std::int16_t type, TagValue value) {
        TagAddress tag = Tag(text, type);
        EXPECT_EQ(driver->WriteTag(&station, &tag, &value), 1) << text;
        EXPECT_EQ(driver->status.code, ST_OK) << text;
    };
    TagValue value{};
    value.bitValue = 1;
    write("0x50", DT_BIT, value);  // coil 49 starts off
    value.bitValue = 0;
    write("0x61", DT_BIT, value);  // coil 60 starts on
    value.ushortValue = 0xBEEF;
    write("4x51", DT_USHORT, value);
    value.shortValue = -5;
    write("4x52", DT_SHORT, value);
    value.bcdValue = 1234;
    write("4x53", DT_BCD, value);
    value.longValue = 0x12345678;
    write("4x61", DT_LONG, value);
    value.floatValue = 2.5f;
    write("4x71", DT_FLOAT, value);

    driver.reset();   // the port opens exclusively
    driver = Open();  // a fresh cache: every value below comes from the device
    EXPECT_EQ(Polled("0x50", DT_BIT).bitValue, 1);
    EXPECT_EQ(Polled("0x61", DT_BIT).bitValue, 0);
    EXPECT_EQ(Polled("4x51", DT_USHORT).ushortValue, 0xBEEF);
    EXPECT_EQ(Polled("4x52", DT_SHORT).shortValue, -5);
    EXPECT_EQ(Polled("4x53", DT_BCD).bcdValue, 1234);
    // 0x12345678 goes out as 0x1234 to 4x61 and 0x5678 to 4x62. A long read takes 4x62 as the high
    // half, which gives 0x56781234 two lines below.
    EXPECT_EQ(Polled("4x61", DT_USHORT).ushortValue, 0x1234);  // high word first on writing
    EXPECT_EQ(Polled("4x62", DT_USHORT).ushortValue, 0x5678);
    EXPECT_EQ(Polled("4x61", DT_LONG).longValue, 0x56781234u);  // low word first on reading
    // 2.5f is 0x40200000, so its high word 0x4020 lands in the first register.
    EXPECT_EQ(Polled("4x71", DT_USHORT).ushortValue, 0x4020);
}

TEST_F(PymodbusTest, UnmappedAddressesAndStationsFail) {
    TagValue value{};
    // Registering succeeds even for an address the server does not have; the failure shows on the
    // second read, the first to poll the device.
    EXPECT_EQ(Read("4x200", DT_USHORT, value), 1);
    EXPECT_EQ(Read("4x200", DT_USHORT, value), 0);
    EXPECT_EQ(driver->status.code, ST_READ_FAILED);
    EXPECT_EQ(Read("0x200", DT_BIT, value), 1);
    EXPECT_EQ(Read("0x200", DT_BIT, value), 0);
    EXPECT_EQ(driver->status.code, ST_READ_FAILED);

    std::int32_t station = 1;
    TagAddress tag = Tag("4x200", DT_USHORT);
    value.ushortValue = 1;
    EXPECT_EQ(driver->WriteTag(&station, &tag, &value), 0);  // exception 2
    EXPECT_EQ(driver->status.code, ST_WRITE_FAILED);

    // Station 2 is not served, so the line stays silent. The driver reports the same status for
    // this silence as for a refused address.
    EXPECT_EQ(Read("4x1", DT_USHORT, value, 2), 1);
    EXPECT_EQ(Read("4x1", DT_USHORT, value, 2), 0);  // no answer
    EXPECT_EQ(driver->status.code, ST_READ_FAILED);
    tag = Tag("4x1", DT_USHORT);
    // WriteTag takes the station by pointer, so changing the variable is enough to send the next
    // write elsewhere.
    station = 2;
    EXPECT_EQ(driver->WriteTag(&station, &tag, &value), 0);
    EXPECT_EQ(driver->status.code, ST_WRITE_FAILED);
}

}  // namespace
