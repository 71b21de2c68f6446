// Write, Read and WaitEvent over the private and the caller's OVERLAPPED, with time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/serial/open_port_fixture.h"

using testing::ElementsAre;

namespace {
// The zero bytes inside show that Write goes by the count and does not stop at a terminator.
const ByteBuffer kFrame = {0x01, 0x00, 0x03, 0x00, 0x00};
}

TEST_F(OpenPort, AWriteThatCompletesAtOnceSignalsTheEvent) {
    DWORD count = 0;
    EXPECT_EQ(port.Write(kFrame.data(), 5, &count, nullptr, 2000), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_THAT(fake.Frames(), ElementsAre(kFrame));
    // The write did not pend, so nothing is waited for; the port sets the event itself.
    EXPECT_THAT(fake.Calls(), ElementsAre("WriteFile(5)", "SetEvent"));
}

TEST_F(OpenPort, APendingWriteIsWaitedForOnThePrivateOverlapped) {
    fake.SetWriteDuration(6);
    DWORD count = 0;
    EXPECT_EQ(port.Write(kFrame.data(), 5, &count, nullptr, 2000), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(fake.Now(), 6u);
    // GetLastError tells a pending write from a failed one. The wait has already seen it finish,
    // so GetOverlappedResult collects the count without waiting (FALSE).
    EXPECT_THAT(fake.Calls(),
                ElementsAre("WriteFile(5)", "GetLastError", "WaitForSingleObject(2000)",
                            "GetOverlappedResult(FALSE)"));
}

TEST_F(OpenPort, AWriteThatNeverCompletesTimesOutAndIsCancelled) {
    fake.Hang("WriteFile");
    DWORD count = 99;
    EXPECT_EQ(port.Write(kFrame.data(), 5, &count, nullptr, 2000), ERROR_TIMEOUT);
    EXPECT_EQ(port.lastError, ERROR_TIMEOUT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fake.Now(), 2000u);
    // A write left pending could still be reading the caller's bytes after Write has returned.
    EXPECT_EQ(fake.Pending(), 0);
    EXPECT_THAT(fake.Calls({"WaitForSingleObject", "CancelIo"}),
                ElementsAre("WaitForSingleObject(2000)", "CancelIo"));
}

struct IoFault {
    const char* call;
    DWORD code;
};

class OpenPortFault : public OpenPort, public testing::WithParamInterface<IoFault> {};

TEST_P(OpenPortFault, TheSystemsCodeIsTheResult) {
    // A write of 1 ms pends, which brings the wait and GetOverlappedResult into play; one that
    // completed at once would never reach them.
    fake.SetWriteDuration(1);
    fake.Fail(GetParam().call, GetParam().code, 1);
    EXPECT_EQ(port.Write(kFrame.data(), 5, nullptr, nullptr, 100), GetParam().code);
    EXPECT_EQ(port.lastError, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Calls, OpenPortFault,
                         testing::Values(IoFault{"WriteFile", ERROR_GEN_FAILURE},
                                         IoFault{"WaitForSingleObject", ERROR_INVALID_HANDLE},
                                         IoFault{"GetOverlappedResult", ERROR_OPERATION_ABORTED}));

TEST_F(OpenPort, ACallersOverlappedIsLeftPendingForTheCaller) {
    fake.SetWriteDuration(8);
    OVERLAPPED own{};
    own.hEvent = fake.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    // The wait of 1 ms does not apply: with the caller's OVERLAPPED the call returns 0 at time 0
    // though the write takes 8 ms. The OVERLAPPED and the bytes must stay alive until the write
    // has ended.
    EXPECT_EQ(port.Write(kFrame.data(), 5, &count, &own, 1), 0u);
    EXPECT_EQ(fake.Now(), 0u);
    EXPECT_TRUE(fake.Calls({"WaitForSingleObject"}).empty());

    DWORD done = 0;
    EXPECT_TRUE(fake.GetOverlappedResult(port.portHandle, &own, &done, TRUE));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(fake.Now(), 8u);
    fake.CloseHandle(own.hEvent);
}

TEST_F(OpenPort, ACallersOverlappedIsSignalledWhenTheWriteCompletesAtOnce) {
    OVERLAPPED own{};
    own.hEvent = fake.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(port.WriteText("ping", nullptr, &own, 100), 0u);
    // A wait of 0 ms only looks: the event must already be signalled when WriteText returns.
    EXPECT_EQ(fake.WaitForSingleObject(own.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_THAT(fake.Frames(), ElementsAre(ByteBuffer{'p', 'i', 'n', 'g'}));
    fake.CloseHandle(own.hEvent);
}

TEST_F(OpenPort, ReadInBoundedModeEndsThirtyMillisecondsAfterItBegan) {
    port.SetReadTimeouts(2);
    fake.Receive({0x11, 0x00, 0x22}, 4);
    std::uint8_t buffer[10] = {};
    DWORD count = 0;
    // 0xFFFFFFFF sets no limit of the caller's, so the read's own 30 ms total ends it. The three
    // bytes that came after 4 ms do not fill the ten asked for, yet the short count is a success.
    EXPECT_EQ(port.Read(buffer, 10, &count, nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count), (ByteBuffer{0x11, 0x00, 0x22}));
    EXPECT_EQ(fake.Now(), 30u);
}

TEST_F(OpenPort, ReadInImmediateModeTakesWhatIsThere) {
    fake.Receive({0x05, 0x06});
    std::uint8_t buffer[10];
    DWORD count = 0;
    EXPECT_EQ(port.Read(buffer, 10, &count, nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(count, 2u);
    // An empty input is a success with count 0, not a time-out, and takes no time.
    EXPECT_EQ(port.Read(buffer, 10, &count, nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fake.Now(), 0u);
}

TEST_F(OpenPort, AReadThatDoesNotCompleteInTimeIsCancelledAndTheNextStartsClean) {
    // Mode 1 waits for the whole count: two of four bytes are not enough, so the caller's 50 ms
    // run out.
    port.SetReadTimeouts(1);
    fake.Receive({0x01, 0x02}, 10);
    std::uint8_t buffer[10];
    DWORD count = 99;
    fake.ClearLog();
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 50), ERROR_TIMEOUT);
    EXPECT_EQ(fake.Now(), 50u);
    EXPECT_EQ(fake.Pending(), 0);
    // CancelIo only asks for the end; GetOverlappedResult(TRUE) waits until the read has let go of
    // the buffer.
    EXPECT_THAT(fake.Calls(), ElementsAre("ReadFile(4)", "GetLastError", "WaitForSingleObject(50)",
                                          "CancelIo", "GetOverlappedResult(TRUE)"));

    fake.Receive({0x03, 0x04}, 5);
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, 50), 0u);
    EXPECT_EQ(count, 4u);
    // The two bytes that arrived during the cancelled read come first, so none were lost. The new
    // pair, 5 ms later, completes the count at 50 + 5 = 55.
    EXPECT_EQ(ByteBuffer(buffer, buffer + 4), (ByteBuffer{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(fake.Now(), 55u);
}

// A read the system leaves pending past its own time-outs ends, cancelled, with what it took;
// a read whose time-outs set no total, or whose caller waits less, waits as it is told.
TEST_F(OpenPort, AReadLeftPendingPastItsOwnTimeOutsEndsWithWhatItTook) {
    struct Case {
        int mode;
        DWORD callerWaitMs;
        DWORD waitedMs;  // what the wait is given
        DWORD result;
    };
    // The wait is the read's own total plus a margin of 50 ms, or the caller's wait if that is
    // shorter: mode 2 gives 30 + 50 = 80, but a caller's 20 wins. ERROR_TIMEOUT is the result only
    // where the caller's wait ran out.
    const Case cases[] = {
        {0, INFINITE, 50, 0},  // at once: the margin alone
        {2, INFINITE, 80, 0},  // 30 ms, then the margin
        {2, 20, 20, ERROR_TIMEOUT},
        {1, 500, 500, ERROR_TIMEOUT},  // the whole count: no total of its own
    };
    for (const Case& c : cases) {
        const std::string where =
            (testing::Message() << "mode " << c.mode << ", wait " << c.callerWaitMs).GetString();
        port.SetReadTimeouts(c.mode);
        fake.Hang("ReadFile", 1);
        fake.ClearLog();
        // The clock runs on through the rows, so each is measured from its own start.
        const DWORD before = fake.Now();
        std::uint8_t buffer[10];
        DWORD count = 99;
        EXPECT_EQ(port.Read(buffer, 10, &count, nullptr, c.callerWaitMs), c.result) << where;
        EXPECT_EQ(port.lastError, c.result) << where;
        EXPECT_EQ(count, 0u) << where;
        EXPECT_EQ(fake.Now() - before, c.waitedMs) << where;
        EXPECT_EQ(fake.Pending(), 0) << where;
        EXPECT_THAT(fake.Calls({"WaitForSingleObject", "CancelIo"}),
                    ElementsAre("WaitForSingleObject(" + std::to_string(c.waitedMs) + ")",
                                "CancelIo"))
            << where;
    }
    port.SetReadTimeouts(2);
    fake.Receive({0x07});
    std::uint8_t buffer[10];
    DWORD count = 0;
    EXPECT_EQ(port.Read(buffer, 10, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(ByteBuffer(buffer, buffer + count), ByteBuffer{0x07});
}

// A cancelled read is waited for until it has ended: a cancel or wait that fails is tried
// again, and a read that will still not end is ended by closing the port, so that it never
// writes to a buffer its caller has given up.
TEST_F(OpenPort, ACancelledReadAlwaysEndsBeforeTheCallReturns) {
    struct Case {
        const char* what;
        bool hung;         // the read never ends on its own
        int failures;      // of CancelIo, and with a hung read of GetOverlappedResult too
        DWORD result;
        std::size_t cancels;
        bool open;
    };
    // Three tries are made at most. After two failures the third succeeds and the port stays open;
    // if that fails too, the port is closed and the result becomes ERROR_OPERATION_ABORTED. In the
    // first row the read ends by itself at 30 ms, so one try is enough.
    const Case cases[] = {
        {"cancel fails once: the read ends on its time-outs", false, 1, ERROR_TIMEOUT, 1, true},
        {"cancel and wait fail twice", true, 2, ERROR_TIMEOUT, 3, true},
        {"cancel and wait always fail", true, FakeCommApi::kAlways, ERROR_OPERATION_ABORTED, 3,
         false},
    };
    for (const Case& c : cases) {
        // These hide the fixture's fake and port: leftover faults or a closed port must not reach
        // the next row.
        FakeCommApi fake;
        SerialPort port(fake);
        ASSERT_EQ(port.Open(kCom1, 2048, 2048), 0u) << c.what;
        port.SetReadTimeouts(2);  // 30 ms
        if (c.hung) {
            fake.Hang("ReadFile", 1);
            fake.Fail("GetOverlappedResult", ERROR_GEN_FAILURE, c.failures);
        }
        fake.Fail("CancelIo", ERROR_GEN_FAILURE, c.failures);
        std::uint8_t buffer[10];
        DWORD count = 99;
        // The caller's 20 ms run out before the read's 30, so the cancel path is taken.
        EXPECT_EQ(port.Read(buffer, 10, &count, nullptr, 20), c.result) << c.what;
        EXPECT_EQ(count, 0u) << c.what;
        EXPECT_EQ(fake.Pending(), 0) << c.what;
        EXPECT_EQ(fake.Deadlocks(), 0) << c.what;
        EXPECT_EQ(fake.Calls({"CancelIo"}).size(), c.cancels) << c.what;
        EXPECT_EQ(port.IsOpen(), c.open) << c.what;
    }
}

TEST_F(OpenPort, WaitEventTakesTheBitsOfAReceivedCharacter) {
    port.SetEventMask(EV_RXCHAR);
    EXPECT_EQ(port.GetEventType(), 0xFFFFFFFFu);
    fake.Receive({0x42}, 25);
    EXPECT_EQ(port.WaitEvent(nullptr, 100), 0u);
    EXPECT_EQ(fake.Now(), 25u);
    // GetEventType takes the bits as it reads them, so the second call finds 0xFFFFFFFF, no event,
    // again.
    EXPECT_EQ(port.GetEventType(), EV_RXCHAR);
    EXPECT_EQ(port.GetEventType(), 0xFFFFFFFFu);
    EXPECT_TRUE(fake.Calls({"GetOverlappedResult"}).empty());
}

TEST_F(OpenPort, WaitEventTimesOutAndIsCancelled) {
    port.SetEventMask(EV_RXCHAR);
    EXPECT_EQ(port.WaitEvent(nullptr, 40), ERROR_TIMEOUT);
    EXPECT_EQ(fake.Now(), 40u);
    // A wait left pending could still write the event word later.
    EXPECT_EQ(fake.Pending(), 0);
    EXPECT_EQ(port.GetEventType(), 0xFFFFFFFFu);
    EXPECT_EQ(fake.Calls({"CancelIo"}).size(), 1u);
}

TEST_F(OpenPort, WaitEventWithTheCallersOverlappedFillsTheWordLater) {
    port.SetEventMask(EV_RXCHAR | EV_CTS);
    OVERLAPPED own{};
    own.hEvent = fake.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The 5 ms do not apply, and the word says no event until the line changes at 12 ms. The word
    // lives in the port, so the port must outlast the wait.
    EXPECT_EQ(port.WaitEvent(&own, 5), 0u);
    EXPECT_EQ(port.eventWord, 0xFFFFFFFFu);
    fake.Receive(Reply{.delayMs = 12, .events = EV_CTS});
    EXPECT_EQ(fake.WaitForSingleObject(own.hEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(fake.Now(), 12u);
    EXPECT_EQ(port.GetEventType(), EV_CTS);
    fake.CloseHandle(own.hEvent);
}
