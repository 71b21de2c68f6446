// Transactions on the fake line's virtual clock: RTS switching and its turnaround, the send
// time-out, the poll cycles, the event wait and the full response time-out.
#include <string>
#include <vector>

#include "tests/unit/driver/transaction_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Each pairing of mode and variant gets a fresh bench, so neither the call log nor the clock
// carries over from an earlier exchange. Modes 0, 3 and -1 must not touch RTS at all.
TEST(TransactionTiming, RtsRaisedAroundTheSendOnlyInPortModes1And2) {
    const std::pair<std::int16_t, bool> modes[] = {
        {0, false}, {1, true}, {2, true}, {3, false}, {-1, false}};
    for (const auto& [mode, switches] : modes) {
        for (const TransactionVariant& variant : kAllTransactions) {
            const std::string where =
                (testing::Message() << variant.name << " port mode " << mode).GetString();
            TransactionBench t;
            t.Open(mode, 50);
            t.fake.QueueReply({0x01, 0x00}, 5);
            ASSERT_EQ(t.Exchange(variant), 1) << where;
            t.ExpectReply({0x01, 0x00});
            if (!switches) {
                EXPECT_TRUE(t.fake.Calls({"EscapeCommFunction"}).empty()) << where;
                continue;
            }
            // Sleep is in the filter so that a Sleep between the send and the drop would take the
            // third place and fail the comparison. The arguments 3 and 4 are the Win32 codes
            // SETRTS and CLRRTS.
            const Strings calls = t.fake.Calls({"EscapeCommFunction", "WriteFile", "Sleep"});
            ASSERT_GE(calls.size(), 3u) << where;
            EXPECT_EQ(Strings(calls.begin(), calls.begin() + 3),
                      (Strings{"EscapeCommFunction(3)", "WriteFile(8)", "EscapeCommFunction(4)"}))
                << where;
            EXPECT_EQ(t.fake.Calls({"EscapeCommFunction"}).size(), 2u) << where;
            // Dropped 5 ms after the send, by a busy wait on the tick counter.
            EXPECT_EQ(t.TimeOf("EscapeCommFunction(4)") - t.TimeOf("WriteFile(8)"), 5u) << where;
        }
    }
}

// The failed write ends the exchange before the turnaround, so the log holds the raise without a
// drop, and no sleep, event wait or read follows.
TEST(TransactionTiming, FailedSendLeavesRtsRaised) {
    for (const std::int16_t mode : {1, 2}) {
        for (const TransactionVariant& variant : kAllTransactions) {
            const std::string where =
                (testing::Message() << variant.name << " port mode " << mode).GetString();
            TransactionBench t;
            t.Open(mode, 50);
            t.fake.Fail("WriteFile", ERROR_GEN_FAILURE, 1);
            EXPECT_EQ(t.Exchange(variant), 0) << where;
            t.ExpectEmptiedWith(ST_WRITE_FAILED);
            EXPECT_EQ(t.fake.Calls({"EscapeCommFunction"}), Strings{"EscapeCommFunction(3)"})
                << where;
            EXPECT_TRUE(t.fake.Rts()) << where;
            EXPECT_TRUE(t.fake.Calls({"Sleep", "ReadFile", "WaitCommEvent"}).empty()) << where;
        }
    }
}

TEST_F(TransactionTest, BusyWaitCountsTicksAcrossTheWrap) {
    Open(0, 50);
    // Three ticks bring the counter to 0 and two more to 2, so the wait has to work on the
    // unsigned difference: 2 - 0xFFFFFFFD is 5. Comparing with an absolute end tick of 2 would end
    // the wait at once.
    fake.SetClock(0xFFFFFFFDu);
    driver.BusyWait(5);
    EXPECT_EQ(fake.Now(), 2u);
    EXPECT_EQ(Count("GetTickCount"), 6);
    EXPECT_EQ(Count("Sleep(10)"), 0);
}

struct PollCase {
    DWORD timeoutMs;
    int cycles;
};

// The queue is polled every 10 ms, at most timeout/10 + 1 times.
TEST(TransactionTiming, SilentDeviceGivesTimeoutOver10PlusOnePollCycles) {
    // The division drops the remainder: 99 ms gives 9 + 1 = 10 cycles, 100 ms gives 11, and 105 ms
    // still 11. A time-out of 0 still polls once.
    const PollCase cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 10}, {100, 11}, {105, 11}};
    for (const PollCase& c : cases) {
        // TransactOnEvent is left out because it waits for a line event instead of polling;
        // EventWaitUsesTheReadTimeout covers its silent case.
        for (const TransactionVariant& variant : {kTransact, kUntilTimeout}) {
            const std::string where =
                (testing::Message() << variant.name << " time-out " << c.timeoutMs).GetString();
            TransactionBench t;
            t.Open(0, c.timeoutMs);
            t.fake.QueueSilence();
            EXPECT_EQ(t.Exchange(variant), 0) << where;
            t.ExpectEmptiedWith(ST_WRITE_FAILED);
            EXPECT_EQ(t.Count("Sleep(10)"), c.cycles) << where;
            EXPECT_EQ(t.Count("ClearCommError"), c.cycles) << where;
            EXPECT_TRUE(t.fake.Calls({"ReadFile"}).empty()) << where;
            // The extra cycle makes the exchange outlast its time-out: 100 ms takes 110, and 0
            // takes 10.
            EXPECT_EQ(t.Elapsed(), 10u * c.cycles) << where;
        }
    }
}

TEST(TransactionTiming, ReplyIsSeenUpToTheLastPollCycle) {
    // With a time-out of 100 the eleven cycles each sleep before they look, at 10, 20 and so on up
    // to 110 ms. A reply at 110 is therefore still found, and one at 111 comes after the last
    // look.
    const std::pair<DWORD, int> cases[] = {{110, 1}, {111, 0}};
    for (const auto& [delay, result] : cases) {
        const std::string where =
            (testing::Message() << "reply after " << delay << " ms").GetString();
        TransactionBench t;
        t.Open(0, 100);
        t.fake.QueueReply({0x05}, delay);
        EXPECT_EQ(t.Exchange(kTransact), result) << where;
        if (result)
            t.ExpectReply({0x05});
        else
            t.ExpectEmptiedWith(ST_WRITE_FAILED);
    }
}

// Transact and TransactUntilTimeout always give the send 2000 ms; TransactOnEvent the
// caller's write time-out, else the response time-out.
TEST(TransactionTiming, SendTimeout) {
    std::uint32_t fifty = 50;
    std::uint32_t seventy = 70;
    struct Case {
        TransactionVariant variant;
        std::uint32_t* readTimeout;
        std::uint32_t* writeTimeout;
        DWORD sendTimeout;
    };
    // The last row shows that a read time-out given alone does not stand in for the missing write
    // time-out: the send gets the 300 ms from Open, not 70.
    const Case cases[] = {
        {kTransact, nullptr, nullptr, 2000},     {kTransact, &seventy, &fifty, 2000},
        {kUntilTimeout, nullptr, nullptr, 2000}, {kUntilTimeout, &seventy, &fifty, 2000},
        {kOnEvent, nullptr, nullptr, 300},       {kOnEvent, &seventy, &fifty, 50},
        {kOnEvent, &seventy, nullptr, 300},
    };
    for (const Case& c : cases) {
        const std::string where =
            (testing::Message() << c.variant.name << " expecting " << c.sendTimeout).GetString();
        TransactionBench t;
        t.Open(1, 300);
        // A write that stays pending forces the driver into WaitForSingleObject, whose logged
        // argument is the send time-out under test.
        t.fake.Hang("WriteFile", 1);
        EXPECT_EQ(t.Exchange(c.variant, c.readTimeout, c.writeTimeout), 0) << where;
        t.ExpectEmptiedWith(ST_WRITE_FAILED);
        EXPECT_EQ(t.fake.Calls({"WaitForSingleObject"}),
                  Strings{"WaitForSingleObject(" + std::to_string(c.sendTimeout) + ")"})
            << where;
        // The send wait accounts for all the time spent. Port mode 1 would add 5 ms of turnaround
        // if the exchange went on after the time-out.
        EXPECT_EQ(t.Elapsed(), c.sendTimeout) << where;
        // The write is still pending at the time-out and has to be cancelled, since an overlapped
        // write goes on using its buffer and OVERLAPPED until it completes.
        EXPECT_EQ(t.Count("CancelIo"), 1) << where;
    }
}

TEST(TransactionTiming, EventWaitUsesTheReadTimeout) {
    std::uint32_t forty = 40;
    const std::pair<std::uint32_t*, DWORD> cases[] = {{nullptr, 120}, {&forty, 40}};
    for (const auto& [readTimeout, expected] : cases) {
        const std::string where = (testing::Message() << expected).GetString();
        TransactionBench t;
        t.Open(0, 120);
        t.fake.QueueSilence();
        EXPECT_EQ(t.Exchange(kOnEvent, readTimeout, nullptr), 0) << where;
        t.ExpectEmptiedWith(ST_READ_FAILED);
        // The event wait ends exactly at its time-out, with no rounding up to 10 ms cycles as in
        // the polled variants.
        EXPECT_EQ(t.Elapsed(), expected) << where;
        EXPECT_TRUE(t.fake.Calls({"ReadFile"}).empty()) << where;
    }
}

TEST_F(TransactionTest, EventWithoutACharacterGivesAnEmptyReply) {
    Open(0, 100);
    // EV_CTS has to be in the mask, or the event queued below could not end the wait. It comes
    // without bytes, so the exchange succeeds with nothing to read.
    ASSERT_EQ(driver.port->SetEventMask(EV_RXCHAR | EV_CTS), 0u);
    fake.QueueReply(Reply{.bytes = {}, .delayMs = 7, .events = EV_CTS});
    EXPECT_EQ(Exchange(kOnEvent), 1);
    ExpectReply({});
    EXPECT_EQ(Elapsed(), 7u);
    EXPECT_TRUE(fake.Calls({"ReadFile"}).empty());
}

// TransactUntilTimeout reads on until the response time-out has passed since the send ended,
// and so also collects what comes after a pause.
TEST_F(TransactionTest, UntilTimeoutTakesTheFullResponseTimeout) {
    Open(0, 200);
    fake.QueueReply({0x01, 0x02, 0x03}, 5);
    fake.Receive({0x00, 0x05}, 120);
    EXPECT_EQ(Exchange(kUntilTimeout), 1);
    ExpectReply({0x01, 0x02, 0x03, 0x00, 0x05});
    EXPECT_EQ(Elapsed(), 200u);

    // Transact ends at the first silent chunk read, long before.
    fake.QueueReply({0x01, 0x02, 0x03}, 5);
    fake.Receive({0x00, 0x05}, 120);
    EXPECT_EQ(Exchange(kTransact), 1);
    ExpectReply({0x01, 0x02, 0x03});
    // Elapsed counts from the start of the latest exchange, so staying below 120 shows that
    // Transact returned before the second chunk was due.
    EXPECT_LT(Elapsed(), 120u);
}

}  // namespace
