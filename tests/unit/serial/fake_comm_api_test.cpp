// The fake line itself: the timing rules that the port and transaction tests rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/serial/open_port_fixture.h"

using testing::ElementsAre;

// Each write uses up one queued reply, in order: two bytes after 20 ms, then silence, then three
// spaced bytes.
TEST_F(OpenPort, FakeRepliesToEachFrameAfterItsDelay) {
    fake.QueueReply({0xAA, 0xBB}, 20);
    fake.QueueSilence();
    fake.QueueReply(Reply{.bytes = {1, 2, 3}, .delayMs = 5, .gapMs = 2});
    port.WriteText("q", nullptr, nullptr, 100);
    fake.Advance(19);
    EXPECT_EQ(fake.Queued(), 0u);
    fake.Advance(1);
    EXPECT_EQ(fake.Queued(), 2u);
    // Empties the queue so that the later counts start from zero.
    fake.PurgeComm(port.portHandle, PURGE_RXCLEAR);

    port.WriteText("q", nullptr, nullptr, 100);
    fake.Advance(1000);
    EXPECT_EQ(fake.Queued(), 0u);

    port.WriteText("q", nullptr, nullptr, 100);
    // The bytes fall due 5, 7 and 9 ms after the write, so two are there at 8 ms and the third
    // comes one later.
    fake.Advance(8);
    EXPECT_EQ(fake.Queued(), 2u);
    fake.Advance(1);
    EXPECT_EQ(fake.Queued(), 3u);
}

TEST_F(OpenPort, FakeReadModesFollowTheTimeouts) {
    std::uint8_t buffer[8];
    DWORD count = 0;
    port.SetReadTimeouts(1);
    fake.Receive(Reply{.bytes = {1, 2, 3, 4}, .delayMs = 3, .gapMs = 10});
    // Mode 1 sets no read time-outs, so the read waits for all four bytes: 3 + 3 * 10 = 33 ms.
    EXPECT_EQ(port.Read(buffer, 4, &count, nullptr, INFINITE), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(fake.Now(), 33u);  // the last byte

    port.SetReadTimeouts(2);
    fake.Receive(Reply{.bytes = {1, 2, 3, 4}, .gapMs = 11});
    EXPECT_EQ(port.Read(buffer, 8, &count, nullptr, INFINITE), 0u);
    // The read begins at 33 and ends at 63. The fourth byte is due at 66, too late for it.
    EXPECT_EQ(count, 3u);  // 0, 11 and 22 ms into the 30
    EXPECT_EQ(fake.Now(), 63u);
}

TEST_F(OpenPort, FakeBusyWaitSeesOneMillisecondPerTick) {
    const DWORD start = fake.GetTickCount();
    // The first tick read returns the time unchanged and a repeated one moves the clock on by 1
    // ms. The start reads 0; the loop reads 1 to 4, raising calls to 5, and then 5 ends it. After
    // the Sleep the first read again adds nothing.
    int calls = 1;
    while (fake.GetTickCount() - start < 5) ++calls;
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(fake.Now(), 5u);
    fake.Sleep(10);
    EXPECT_EQ(fake.GetTickCount(), 15u);
    EXPECT_EQ(fake.GetTickCount(), 16u);
}

TEST_F(OpenPort, FakeEndlessSourceFillsTheQueueAndReportsOverrun) {
    ASSERT_TRUE(fake.SetupComm(port.portHandle, 64, 64));
    fake.Receive(Reply{.bytes = {0x55, 0x00}, .gapMs = 1, .endless = true});
    fake.Advance(1000);
    // A byte each millisecond for 1000 ms overfills the 64-byte queue, which stays at its size
    // while the surplus shows up as the overrun error.
    EXPECT_EQ(fake.Queued(), 64u);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(fake.ClearCommError(port.portHandle, &errors, &stat));
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(stat.cbInQue, 64u);
    std::uint8_t buffer[4];
    DWORD count = 0;
    port.Read(buffer, 4, &count, nullptr, 100);
    fake.Advance(2);
    // 64 less the 4 bytes read, plus 2 that arrive in 2 ms.
    EXPECT_EQ(fake.Queued(), 62u);
}

TEST_F(OpenPort, FakeReportsAWaitThatCouldNeverEnd) {
    port.SetReadTimeouts(1);
    std::uint8_t buffer[4];
    // With no time-outs, an infinite wait and nothing due to arrive, the fake fails the wait and
    // counts a deadlock instead of hanging the test.
    EXPECT_EQ(port.Read(buffer, 4, nullptr, nullptr, INFINITE), ERROR_GEN_FAILURE);
    EXPECT_EQ(fake.Deadlocks(), 1);
}

TEST(FakeCommApi, CountsCallsOnHandlesThatAreNoLongerOpen) {
    FakeCommApi fake;
    const HANDLE event = fake.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    fake.CloseHandle(event);
    EXPECT_FALSE(fake.SetEvent(event));
    EXPECT_EQ(fake.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(fake.EscapeCommFunction(nullptr, SETRTS));
    // Only the SetEvent on the closed event counts. The null handle fails as well, but it was
    // never open.
    EXPECT_EQ(fake.StaleUses(), 1);
    EXPECT_THAT(fake.Calls({"CloseHandle", "SetEvent"}),
                ElementsAre("CloseHandle(event)", "SetEvent"));
}
