// SerialPort over PosixCommApi on a real pseudo-terminal, the test playing the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/posix/posix_comm_api.h"
#include "serial/serial_port.h"
#include "tests/support/pty_pair.h"

using testing::ElementsAre;

namespace {

constexpr const char* kCom5 = "\\\\.\\COM5";
// Zeros would cut a C string short, and 0xFF is the escape byte of termios parity marking, so an
// unchanged copy shows that the line is raw.
const ByteBuffer kWithZeros = {0x01, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00};

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, one reason why the lower bounds in the tests lie a little
// under the nominal times.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PtyPort : public testing::Test {
protected:
    void SetUp() override {
        // Set before Open, which looks up the device behind COM5. A failed ASSERT in this method
        // skips the test body.
        setenv("TORVANE_COM5", pty.Path().c_str(), 1);
        ASSERT_EQ(port.Open(kCom5, 2048, 2048), 0u);
        // What the base driver applies after opening.
        ASSERT_EQ(port.SetFormat(19200, 8, EVENPARITY, ONESTOPBIT), 0u);
        port.SetEventMask(EV_RXCHAR);
        port.SetHandshake(2);
        ASSERT_EQ(port.SetReadTimeouts(2), 0u);
    }
    void TearDown() override { unsetenv("TORVANE_COM5"); }

    // Returns just the bytes that arrived: under mode 2 a read may succeed with fewer than
    // capacity, or with none.
    ByteBuffer ReadAll(std::size_t capacity) {
        ByteBuffer buffer(capacity);
        DWORD count = 0;
        EXPECT_EQ(port.Read(buffer.data(), capacity, &count, nullptr, INFINITE), 0u);
        buffer.resize(count);
        return buffer;
    }

    // Members are destroyed in reverse order, so the port goes before the api it refers to, and
    // both before the terminal.
    PtyPair pty;
    PosixCommApi api;
    SerialPort port{api};
};

}  // namespace

TEST_F(PtyPort, BytesWithZerosCrossBothWays) {
    EXPECT_EQ(port.GetBaudRate(), 19200);
    EXPECT_EQ(port.GetParity(), EVENPARITY);
    DWORD written = 0;
    EXPECT_EQ(port.Write(kWithZeros.data(), kWithZeros.size(), &written, nullptr, 2000), 0u);
    EXPECT_EQ(written, kWithZeros.size());
    EXPECT_EQ(pty.Receive(kWithZeros.size(), 1000), kWithZeros);

    pty.Send(kWithZeros);
    EXPECT_EQ(ReadAll(kWithZeros.size()), kWithZeros);
}

TEST_F(PtyPort, ClearCommErrorCountsTheInputQueue) {
    pty.Send({1, 2, 3, 4, 5});
    COMSTAT stat{};
    DWORD errors = 0;
    const auto start = Clock::now();
    // Bytes cross the terminal with some delay, so the queue is polled for up to a second. The
    // query must not consume them: the read after it asks for 10 and gets all 5.
    do {
        ASSERT_TRUE(api.ClearCommError(port.portHandle, &errors, &stat));
    } while (stat.cbInQue < 5 && MsSince(start) < 1000);
    EXPECT_EQ(stat.cbInQue, 5u);
    EXPECT_EQ(ReadAll(10).size(), 5u);
}

TEST_F(PtyPort, ReadTimeoutModesOnTheRealClock) {
    std::uint8_t buffer[16];
    // 99 is a value no read here can return, so a 0 afterwards was written by the call.
    DWORD count = 99;

    // Mode 2: whatever came within 30 ms.
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 16, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(MsSince(start), 25);
    EXPECT_LT(MsSince(start), 1000);

    // Mode 0: at once, with what is there (its timing is exact on the fake comm API's clock;
    // a real clock under load only bounds a hang).
    port.SetReadTimeouts(0);
    start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 16, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_LT(MsSince(start), 1000);

    // Mode 1: until the count has arrived.
    port.SetReadTimeouts(1);
    // The bytes come at 60 ms, after mode 2 would have given up at 30, so a full count shows that
    // mode 1 really waits.
    pty.SendLater({7, 0, 7}, 60);
    start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 3, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_GE(MsSince(start), 50);
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(PtyPort, AReadThatTimesOutIsCancelledAndTheBytesStayForTheNext) {
    port.SetReadTimeouts(1);
    std::uint8_t buffer[4];
    DWORD count = 99;
    const auto start = Clock::now();
    // Mode 1 sets no limit of its own here; the 50 ms is the last argument, the caller's own limit
    // on the wait.
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 50), ERROR_TIMEOUT);
    EXPECT_GE(MsSince(start), 45);
    EXPECT_EQ(count, 0u);

    // A read left pending would take these bytes for itself. All four reaching the next read shows
    // that the first one was withdrawn.
    pty.Send({9, 8, 7, 6});
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 1000), 0u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count), (ByteBuffer{9, 8, 7, 6}));
}

TEST_F(PtyPort, WaitEventIsWokenByAReceivedByte) {
    pty.SendLater({0x42}, 40);
    const auto start = Clock::now();
    EXPECT_EQ(port.WaitEvent(nullptr, 2000), 0u);
    EXPECT_GE(MsSince(start), 30);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(port.GetEventType(), EV_RXCHAR);

    EXPECT_EQ(port.WaitEvent(nullptr, 50), ERROR_TIMEOUT);  // the byte was reported already
    // Waiting for the event does not consume the byte; it is still there to read.
    EXPECT_EQ(ReadAll(4), ByteBuffer{0x42});
}

TEST_F(PtyPort, ASecondOpenIsRefusedUntilTheFirstCloses) {
    SerialPort second(api);
    EXPECT_EQ(second.Open(kCom5, 2048, 2048), ERROR_ACCESS_DENIED);
    // The second port shares the api object, while this one has its own and names the device
    // directly. The refusal therefore follows the device, not the port name or the api object.
    PosixCommApi otherApi;
    SerialPort stranger(otherApi);
    EXPECT_EQ(stranger.Open(pty.Path().c_str(), 2048, 2048), ERROR_ACCESS_DENIED);

    port.Close();
    EXPECT_EQ(second.Open(kCom5, 2048, 2048), 0u);
}

TEST_F(PtyPort, FormatsThePortCannotTakeAreRefused) {
    struct Case {
        DWORD baud;
        BYTE bits, parity, stop;
        DWORD result;
    };
    // 14400 and 256000 are Win32 rates without a termios constant on Linux. The last two rows keep
    // the Win32 rule that 1.5 stop bits go only with 5 data bits, and 2 stop bits never do.
    const Case cases[] = {
        {110, 8, NOPARITY, ONESTOPBIT, 0},
        {115200, 7, ODDPARITY, TWOSTOPBITS, 0},
        {230400, 8, MARKPARITY, ONESTOPBIT, 0},
        {9600, 8, SPACEPARITY, ONESTOPBIT, 0},
        {9600, 5, NOPARITY, ONE5STOPBITS, 0},
        {14400, 8, NOPARITY, ONESTOPBIT, ERROR_INVALID_PARAMETER},
        {256000, 8, NOPARITY, ONESTOPBIT, ERROR_INVALID_PARAMETER},
        {0xFFFFFFFFu, 8, NOPARITY, ONESTOPBIT, ERROR_INVALID_PARAMETER},
        {9600, 9, NOPARITY, ONESTOPBIT, ERROR_INVALID_PARAMETER},
        {9600, 8, 255, ONESTOPBIT, ERROR_INVALID_PARAMETER},
        {9600, 8, NOPARITY, ONE5STOPBITS, ERROR_INVALID_PARAMETER},
        {9600, 5, NOPARITY, TWOSTOPBITS, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port.SetFormat(c.baud, c.bits, c.parity, c.stop), c.result) << c.baud;
        // Only accepted formats are read back, to show that the getters follow the line.
        if (c.result == 0) {
            EXPECT_EQ(port.GetBaudRate(), static_cast<int>(c.baud));
            EXPECT_EQ(port.GetDataBits(), c.bits);
            EXPECT_EQ(port.GetStopBits(), c.stop);
        }
    }
}

TEST_F(PtyPort, AHungUpLineReadsAsSilence) {
    pty.HangUp();
    std::uint8_t buffer[4];
    DWORD count = 99;
    const auto start = Clock::now();
    // No byte can come any more and the wait is INFINITE, so only the mode 2 time-out ends this
    // read. A hang-up is reported as no data, not as an error.
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(port.WaitEvent(nullptr, 30), ERROR_TIMEOUT);
}

TEST(PosixCommApi, PortNamesMapToDevices) {
    // Clears a value inherited from the caller's environment, which would take the place of the
    // default mapping.
    unsetenv("TORVANE_COM3");
    EXPECT_EQ(PosixCommApi::DevicePath("\\\\.\\COM1"), "/dev/ttyS0");
    // The device number is the COM number less one, so COM10 gives ttyS9. COM0 would give -1 and
    // is returned unchanged below.
    EXPECT_EQ(PosixCommApi::DevicePath("\\\\.\\COM10"), "/dev/ttyS9");
    EXPECT_EQ(PosixCommApi::DevicePath("com2"), "/dev/ttyS1");
    EXPECT_EQ(PosixCommApi::DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(PosixCommApi::DevicePath("\\\\.\\COM0"), "\\\\.\\COM0");
    setenv("TORVANE_COM3", "/tmp/line", 1);
    EXPECT_EQ(PosixCommApi::DevicePath("\\\\.\\COM3"), "/tmp/line");
    unsetenv("TORVANE_COM3");
}

TEST(PosixCommApi, BadHandlesAndMissingPortsFailCleanly) {
    PosixCommApi api;
    SerialPort port(api);
    EXPECT_EQ(port.Open("/nonexistent/tty", 2048, 2048), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(port.Open("/dev/null", 2048, 2048), ERROR_FILE_NOT_FOUND);  // not a terminal
    // The address of a local is a non-null handle that the api never issued, so each call must
    // recognise its own handles and refuse this one.
    int dummy = 0;
    EXPECT_FALSE(api.SetCommMask(&dummy, 1));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.WaitForSingleObject(&dummy, 0), WAIT_FAILED);
    EXPECT_FALSE(api.CloseHandle(&dummy));
    // Auto-reset and signalled from the start: the first wait succeeds and uses up the signal, so
    // the second times out.
    const HANDLE event = api.CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(api.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(api.WaitForSingleObject(event, 20), WAIT_TIMEOUT);       // auto-reset
    EXPECT_EQ(api.WaitForSingleObject(event, INFINITE), WAIT_FAILED);  // nothing could set it
    EXPECT_TRUE(api.CloseHandle(event));
}
