// SerialPort over kernel32 under Wine, on a COM port that the Wine registry maps to a pty
// whose far end echoes every byte. Argument: the port name ("\\.\COM5").
// Not shown here, since Wine 8 over a pty cannot: WaitCommEvent (it ends at once with no
// bits, the pty having no modem lines), the refusal of a second open (Wine allows it), read
// time-out mode 0 once the handle is in use (Wine keeps waiting), and the time-outs that end a
// read on its first byte (interval and multiplier MAXDWORD: Wine's read stays pending, and the
// port ends it past its time-outs).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "serial/byte_buffer.h"
#include "serial/serial_port.h"

namespace {

std::string portName;
const ByteBuffer kWithZeros = {0x01, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00};

class WinePort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Open(portName.c_str(), 2048, 2048), 0u);
        ASSERT_EQ(port.SetFormat(19200, 8, EVENPARITY, ONESTOPBIT), 0u);
        port.SetEventMask(EV_RXCHAR);
        port.SetHandshake(2);
        ASSERT_EQ(port.SetReadTimeouts(2), 0u);
    }

    DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

    // Reads in the bounded mode until `count` bytes came or a read brought nothing.
    ByteBuffer Collect(std::size_t count) {
        ByteBuffer got;
        std::uint8_t chunk[16];
        DWORD n = 0;
        while (got.size() < count && port.Read(chunk, sizeof chunk, &n, nullptr, INFINITE) == 0 &&
               n > 0)
            got.insert(got.end(), chunk, chunk + n);
        return got;
    }

    SerialPort port;
};

}  // namespace

TEST_F(WinePort, BytesWithZerosMakeTheRoundTrip) {
    EXPECT_EQ(port.GetBaudRate(), 19200);
    DWORD written = 0;
    EXPECT_EQ(port.Write(kWithZeros.data(), kWithZeros.size(), &written, nullptr, 2000), 0u);
    EXPECT_EQ(written, kWithZeros.size());
    EXPECT_EQ(Collect(kWithZeros.size()), kWithZeros);
}

TEST_F(WinePort, ClearCommErrorSeesTheEcho) {
    port.WriteText("abc", nullptr, nullptr, 2000);
    COMSTAT stat{};
    DWORD errors = 0;
    const DWORD start = GetTickCount();
    do {
        Sleep(10);
        ASSERT_TRUE(ClearCommError(port.portHandle, &errors, &stat));
    } while (stat.cbInQue < 3 && Elapsed(start) < 2000);
    EXPECT_EQ(stat.cbInQue, 3u);
    EXPECT_EQ(Collect(3), (ByteBuffer{'a', 'b', 'c'}));
}

TEST_F(WinePort, BoundedAndCountedReadsOnTheRealClock) {
    std::uint8_t buffer[16];
    DWORD count = 99;
    DWORD start = GetTickCount();
    EXPECT_EQ(port.Read(buffer, 16, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(Elapsed(start), 20u);  // 30 ms on a tick counter of coarse steps
    EXPECT_LT(Elapsed(start), 1000u);

    port.SetReadTimeouts(1);
    port.Write(kWithZeros.data(), 3, nullptr, nullptr, 2000);
    EXPECT_EQ(port.Read(buffer, 3, &count, nullptr, 2000), 0u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count),
              ByteBuffer(kWithZeros.begin(), kWithZeros.begin() + 3));
}

TEST_F(WinePort, AReadThatTimesOutIsCancelledAndTheNextStartsClean) {
    port.SetReadTimeouts(1);
    std::uint8_t buffer[4];
    DWORD count = 99;
    const DWORD start = GetTickCount();
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 100), ERROR_TIMEOUT);
    EXPECT_GE(Elapsed(start), 80u);

    port.WriteText("wxyz", nullptr, nullptr, 2000);
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 2000), 0u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count), (ByteBuffer{'w', 'x', 'y', 'z'}));
}

// What the frame reply end relies on: under an interval time-out a read ends as soon as its
// count has arrived, a few ms after the last byte when fewer came, and empty at the total.
TEST_F(WinePort, IntervalReadsEndOnTheCountOnAPauseOrEmptyAtTheTotal) {
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(port.portHandle, &timeouts));
    timeouts.ReadIntervalTimeout = 2;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 300;
    ASSERT_TRUE(port.ApplyTimeouts(timeouts));
    std::uint8_t buffer[64];
    DWORD count = 99;
    DWORD start = GetTickCount();
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count, nullptr, 5000), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(Elapsed(start), 280u);
    EXPECT_LT(Elapsed(start), 3000u);

    // With a total far beyond any delay of a loaded machine, ending well before it shows that
    // the count and the pause end the reads.
    timeouts.ReadTotalTimeoutConstant = 30000;
    ASSERT_TRUE(port.ApplyTimeouts(timeouts));
    port.WriteText("abcdef", nullptr, nullptr, 2000);
    start = GetTickCount();
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 60000), 0u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count), (ByteBuffer{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count, nullptr, 60000), 0u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count), (ByteBuffer{'e', 'f'}));
    EXPECT_LT(Elapsed(start), 3000u);  // a few ms expected; 30000 if the total ended them
}

// Wine leaves a read on the time-outs that end it on its first byte pending for good (Windows
// ends it on that byte, or empty at the constant): the port ends it past its own time-outs,
// with the bytes it took, and the next read starts clean.
TEST_F(WinePort, AReadLeftPendingPastItsOwnTimeOutsEndsWithWhatItTook) {
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(port.portHandle, &timeouts));
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 50;
    ASSERT_TRUE(port.ApplyTimeouts(timeouts));
    std::uint8_t buffer[16];
    DWORD count = 99;
    DWORD start = GetTickCount();
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_LT(Elapsed(start), 5000u);

    // The echo of "abc" comes while the read is pending.
    std::thread writer([this] {
        Sleep(20);
        OVERLAPPED own{};
        own.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD written = 0;
        if (!WriteFile(port.portHandle, "abc", 3, &written, &own))
            GetOverlappedResult(port.portHandle, &own, &written, TRUE);
        CloseHandle(own.hEvent);
    });
    start = GetTickCount();
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count, nullptr, INFINITE), 0u);
    EXPECT_LT(Elapsed(start), 5000u);
    writer.join();
    // On a loaded machine the echo may come only after that read: the rest is read on.
    ByteBuffer got(buffer, buffer + count);
    port.SetReadTimeouts(2);
    start = GetTickCount();
    while (got.size() < 3 && Elapsed(start) < 5000 &&
           port.Read(buffer, sizeof buffer, &count, nullptr, INFINITE) == 0)
        got.insert(got.end(), buffer, buffer + count);
    EXPECT_EQ(got, (ByteBuffer{'a', 'b', 'c'}));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    portName = argv[1];
    return RUN_ALL_TESTS();
}
