// OpenDevice and CloseDevice of one driver on the fake line: port names, line format, the
// configuration steps, publishing, the result/status table and refused records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "driver/shared_port_events.h"
#include "tests/support/fake_comm_api.h"
#include "tests/unit/driver/owned_driver.h"
#include "tests/unit/driver/transaction_variants.h"

namespace {

// Each test hands a DeviceRecords to OpenDevice and then looks at the places where an open leaves
// its result: the fake's call log and line state, the driver's fields and status, the record
// itself, and the SharedPortEvents slot of the port index. OpenDevice returns 1 or 0, with
// status.code telling why it failed; CloseDevice ends the round. Loops that open successfully must
// close before the next case, since a driver with an open port refuses a record without a shared
// handle. The slots are reached through static calls, so they can hold values from earlier tests.
class OpenDeviceTest : public ::testing::Test {
protected:
    FakeCommApi fake;
    // Declaration order matters: the owner's port is built on `fake`, and the two references point
    // into `owner`. Destruction runs in reverse, so the port goes while the fake still exists.
    OwnedDriver owner{fake};
    SerialDriverBase& driver = owner.driver;
    SerialPort& port = *owner.driver.port;
    DeviceRecords device;

    std::vector<std::string> Opens() const { return fake.Calls({"CreateFileA"}); }
};

TEST_F(OpenDeviceTest, PortIndexGivesTheComName) {
    // The index counts from zero and the name from one, so 9 gives COM10. 63 is the highest index
    // accepted; RefusedRecords covers 64.
    const std::pair<std::int16_t, const char*> cases[] = {
        {0, "\\\\.\\COM1"}, {9, "\\\\.\\COM10"}, {63, "\\\\.\\COM64"}};
    for (const auto& [index, name] : cases) {
        const std::string where = (testing::Message() << name).GetString();
        fake.ClearLog();
        DeviceRecords records(index);
        ASSERT_EQ(driver.OpenDevice(&records.config), 1) << where;
        // The whole list is compared, so a second open attempt would fail the check too. That is
        // why the log is cleared in each round.
        EXPECT_EQ(Opens(), std::vector<std::string>{std::string("CreateFileA(") + name +
                                                    ",0xC0000000,0,3,0x40000000)"})
            << where;
        EXPECT_EQ(driver.CloseDevice(0), 1) << where;
    }
}

TEST_F(OpenDeviceTest, ConfiguresTheOpenedPort) {
    // Both values differ from the record's defaults (0 and 100), so the checks on the driver's
    // fields can't pass on those.
    device.settings.portMode = 2;
    device.settings.timeoutMs = 250;
    ASSERT_EQ(driver.OpenDevice(&device.config), 1);
    EXPECT_EQ(fake.Calls({"SetupComm"}), std::vector<std::string>{"SetupComm(2048,2048)"});
    EXPECT_EQ(fake.Mask(), EV_RXCHAR);
    const DCB& dcb = fake.Dcb();
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    // Four flags in one check: any flow control bit left on makes the result nonzero.
    EXPECT_EQ(dcb.fOutxCtsFlow | dcb.fOutxDsrFlow | dcb.fOutX | dcb.fInX, 0u);
    const COMMTIMEOUTS& t = fake.Timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    // The constant stays 30 although the record asks for 250; the record's time-out goes to
    // driver.timeoutMs instead.
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 30u);
    EXPECT_EQ(driver.portMode, 2);
    EXPECT_EQ(driver.timeoutMs, 250u);

    // Published for sharing.
    EXPECT_NE(port.portHandle, nullptr);
    // A second driver needs both halves to share the port: the handle from the record and the
    // event from the slot of the same port index.
    EXPECT_EQ(device.config.sharedPortHandle, port.portHandle);
    EXPECT_EQ(SharedPortEvents::Get(0), port.ioEvent);
}

// The first four fields go into the record, the last four are what the DCB must then hold. For
// example {5, 0, 1, 1} asks for 4800 baud, seven data bits, two stop bits and even parity.
struct FormatCase {
    std::uint32_t baudIndex;
    std::uint16_t dataBits8;
    std::uint16_t twoStopBits;
    std::int16_t parityIndex;
    DWORD baud;
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
};

TEST_F(OpenDeviceTest, LineFormatFromTheTables) {
    // Parity indexes are not the Win32 parity values: index 0 gives ODDPARITY and index 2 gives
    // NOPARITY, so the index can't be passed straight to the DCB.
    const FormatCase cases[] = {
        {6, 1, 0, 2, 9600, 8, NOPARITY, ONESTOPBIT},
        {0, 1, 0, 0, 110, 8, ODDPARITY, ONESTOPBIT},
        {5, 0, 1, 1, 4800, 7, EVENPARITY, TWOSTOPBITS},
        {10, 1, 1, 3, 56000, 8, MARKPARITY, TWOSTOPBITS},
        {12, 0, 0, 4, 115200, 7, SPACEPARITY, ONESTOPBIT},
        {14, 1, 0, 2, 256000, 8, NOPARITY, ONESTOPBIT},
        {8, 7, 9, 2, 19200, 8, NOPARITY, TWOSTOPBITS},  // any nonzero flag counts
    };
    for (const FormatCase& c : cases) {
        const std::string where = (testing::Message() << "baud index " << c.baudIndex
                                                      << " parity index " << c.parityIndex)
                                      .GetString();
        DeviceRecords records;
        records.settings.baudIndex = c.baudIndex;
        records.settings.dataBits8 = c.dataBits8;
        records.settings.twoStopBits = c.twoStopBits;
        records.settings.parityIndex = c.parityIndex;
        ASSERT_EQ(driver.OpenDevice(&records.config), 1) << where;
        const DCB& dcb = fake.Dcb();
        EXPECT_EQ(dcb.BaudRate, c.baud) << where;
        EXPECT_EQ(dcb.ByteSize, c.byteSize) << where;
        EXPECT_EQ(dcb.Parity, c.parity) << where;
        EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1u : 0u) << where;
        EXPECT_EQ(dcb.StopBits, c.stopBits) << where;
        // The next round brings a new record with a null shared handle, which would be refused
        // while this port is open.
        driver.CloseDevice(0);
    }
}

struct BadFormatCase {
    std::uint32_t baudIndex;
    std::int16_t parityIndex;
    const char* setCommState;  // what SetFormat asked for
};

// SetFormat is refused; the port stays open, published, with Open's default format.
TEST_F(OpenDeviceTest, FormatOutsideTheTablesFailsWithThePortOpenAndPublished) {
    // An index outside its table still reaches SetCommState, as a value with all bits set:
    // 4294967295 for the baud rate, 255 for the one-byte parity. Index 15 is the first past the
    // baud table, and -1 tests the lower bound of the signed parity index.
    const BadFormatCase cases[] = {
        {15, 2, "SetCommState(4294967295,8,0,0)"},
        {0xFFFFFFFFu, 2, "SetCommState(4294967295,8,0,0)"},
        {6, 5, "SetCommState(9600,8,255,0)"},
        {6, -1, "SetCommState(9600,8,255,0)"},
    };
    for (const BadFormatCase& c : cases) {
        const std::string where = (testing::Message() << c.setCommState).GetString();
        fake.ClearLog();
        DeviceRecords records;
        records.settings.baudIndex = c.baudIndex;
        records.settings.parityIndex = c.parityIndex;
        EXPECT_EQ(driver.OpenDevice(&records.config), 0) << where;
        EXPECT_EQ(driver.status.code, ST_INIT_FAILED) << where;
        // Contains, not equality, because the open sets its default format through the same call.
        EXPECT_THAT(fake.Calls({"SetCommState"}), testing::Contains(c.setCommState)) << where;
        EXPECT_EQ(fake.OpenPorts(), 1) << where;
        EXPECT_NE(port.portHandle, nullptr) << where;
        EXPECT_EQ(records.config.sharedPortHandle, port.portHandle) << where;
        EXPECT_EQ(SharedPortEvents::Get(0), port.ioEvent) << where;
        EXPECT_EQ(fake.Dcb().BaudRate, 9600u) << where;
        EXPECT_EQ(fake.Mask(), EV_RXCHAR) << where;
        EXPECT_EQ(fake.Timeouts().ReadTotalTimeoutConstant, 30u) << where;
        // Needed although OpenDevice returned 0: the port is still open.
        driver.CloseDevice(0);
    }
}

TEST_F(OpenDeviceTest, FailedOpenTouchesNeitherRecordNorSlot) {
    // Compared with its earlier value rather than null, since another test may have filled the
    // slot.
    const HANDLE slotBefore = SharedPortEvents::Get(5);
    DeviceRecords records(5);
    fake.Fail("CreateFileA", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(driver.OpenDevice(&records.config), 0);
    EXPECT_EQ(driver.status.code, ST_INIT_FAILED);
    EXPECT_EQ(records.config.sharedPortHandle, nullptr);
    EXPECT_EQ(SharedPortEvents::Get(5), slotBefore);
    EXPECT_EQ(port.portHandle, nullptr);
}

TEST_F(OpenDeviceTest, SecondOpenFailsButTakesTheNewModeAndTimeout) {
    ASSERT_EQ(driver.OpenDevice(&device.config), 1);
    // Its shared handle is null, so this takes the path of a fresh open, not of sharing, and meets
    // the driver's own open port.
    DeviceRecords second;
    second.settings.baudIndex = 12;
    second.settings.portMode = 1;
    second.settings.timeoutMs = 777;
    EXPECT_EQ(driver.OpenDevice(&second.config), 0);
    EXPECT_EQ(driver.status.code, ST_INIT_FAILED);
    // Mode and timeout are taken over even though the open fails, while the line keeps 9600 baud
    // instead of the 115200 of index 12.
    EXPECT_EQ(driver.portMode, 1);
    EXPECT_EQ(driver.timeoutMs, 777u);
    EXPECT_EQ(fake.Dcb().BaudRate, 9600u);
    EXPECT_EQ(second.config.sharedPortHandle, nullptr);
    EXPECT_EQ(fake.OpenPorts(), 1);
}

TEST_F(OpenDeviceTest, FreshOpenKeepsAnEarlierStatus) {
    std::int32_t station = 0;
    // Leaves an error behind. A fresh open that succeeds doesn't clear it, whereas an open through
    // a shared handle sets ST_OK.
    ASSERT_EQ(driver.ParseStationAddress("x", &station), 0);
    ASSERT_EQ(driver.OpenDevice(&device.config), 1);
    EXPECT_STREQ(driver.GetErrorText(),
                 "\xB4\xED\xCE\xF3\xB5\xC4\xC9\xE8\xB1\xB8\xB5\xD8\xD6\xB7!");
}

TEST_F(OpenDeviceTest, CloseOfANeverOpenedDriver) {
    driver.status.Set(ST_READ_FAILED);
    EXPECT_EQ(driver.CloseDevice(0xFFFFFFFFu), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
    EXPECT_TRUE(fake.Calls({"CloseHandle"}).empty());
}

TEST_F(OpenDeviceTest, CloseReleasesThePortAndAllowsAReopen) {
    ASSERT_EQ(driver.OpenDevice(&device.config), 1);
    // A failure is planted so that the ST_OK below can only come from the close.
    driver.status.Set(ST_READ_FAILED);
    EXPECT_EQ(driver.CloseDevice(3), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
    EXPECT_EQ(fake.OpenPorts(), 0);
    EXPECT_EQ(fake.OpenEvents(), 0);
    EXPECT_EQ(port.portHandle, nullptr);
    // The close sets the mask once more, after the EV_RXCHAR of the open; back() relies on that
    // earlier call for a list that isn't empty.
    EXPECT_EQ(fake.Calls({"SetCommMask"}).back(), "SetCommMask(0xFFFFFFFF)");

    DeviceRecords again;
    EXPECT_EQ(driver.OpenDevice(&again.config), 1);
    EXPECT_EQ(fake.OpenPorts(), 1);
}

// Records that cannot describe a port are refused before anything opens.
TEST_F(OpenDeviceTest, RefusedRecords) {
    struct Case {
        const char* what;
        bool noConfig;
        bool noSettings;
        std::int16_t portIndex;
        bool shared;
    };
    // Valid indexes are 0 to 63. The rows take the nearest value on each side and both ends of the
    // 16-bit type.
    const Case cases[] = {
        {"no record", true, false, 0, false},
        {"no port settings", false, true, 0, false},
        {"port index -1", false, false, -1, false},
        {"port index 64", false, false, 64, false},
        {"port index 32767", false, false, 32767, false},
        {"port index -32768", false, false, -32768, false},
        {"port index 64 with a shared handle", false, false, 64, true},
    };
    for (const Case& c : cases) {
        const std::string where = (testing::Message() << c.what).GetString();
        fake.ClearLog();
        // The driver is reused, so without this reset the ST_INIT_FAILED of the previous row would
        // satisfy the check.
        driver.status.Set(ST_OK);
        DeviceRecords records(c.portIndex);
        // Any non-null value serves. The index must be refused even when a shared handle is
        // present, and the handle must stay in the record.
        const HANDLE shared = c.shared ? reinterpret_cast<HANDLE>(0x40) : nullptr;
        records.config.sharedPortHandle = shared;
        if (c.noSettings) records.config.portSettings = nullptr;
        EXPECT_EQ(driver.OpenDevice(c.noConfig ? nullptr : &records.config), 0) << where;
        EXPECT_EQ(driver.status.code, ST_INIT_FAILED) << where;
        EXPECT_TRUE(fake.Entries().empty()) << where;
        EXPECT_EQ(records.config.sharedPortHandle, shared) << where;
        EXPECT_EQ(port.portHandle, nullptr) << where;
    }
}

TEST_F(OpenDeviceTest, DisabledPortOpensNothingAndEveryTransactionFails) {
    // Must precede OpenDevice, which then reports success but leaves the port closed and the
    // status as it was.
    driver.portDisabled = 1;
    driver.status.Set(ST_BAD_STATION);
    EXPECT_EQ(driver.OpenDevice(&device.config), 1);
    EXPECT_EQ(driver.status.code, ST_BAD_STATION);
    EXPECT_EQ(device.config.sharedPortHandle, nullptr);
    EXPECT_EQ(port.portHandle, nullptr);

    for (const TransactionVariant& variant : kAllTransactions) {
        const std::string where = (testing::Message() << variant.name).GetString();
        driver.status.Set(ST_OK);
        // The request and its length must survive. A port that was merely never opened behaves
        // differently: it empties the buffer and reports ST_WRITE_FAILED.
        ByteBuffer buffer{0x01, 0x03, 0x00};
        std::uint32_t length = 3;
        EXPECT_EQ((driver.*variant.run)(buffer, &length, nullptr, nullptr), 0) << where;
        EXPECT_EQ(driver.status.code, ST_READ_FAILED) << where;
        EXPECT_EQ(buffer, (ByteBuffer{0x01, 0x03, 0x00})) << where;
        EXPECT_EQ(length, 3u) << where;
    }
    EXPECT_EQ(driver.CloseDevice(0), 1);
    EXPECT_TRUE(fake.Calls({"CreateFileA", "WriteFile", "CloseHandle"}).empty());
}

}  // namespace
