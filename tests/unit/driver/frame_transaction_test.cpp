// The exchange of the frame reply end on the fake line's virtual clock: the same send as
// Transact, an end as soon as the reply is complete and t3.5 has followed it, silence and the
// 256-byte bound otherwise,
// the statuses of Transact, and the port's read time-outs left as they were.
#include <string>
#include <vector>

#include "tests/unit/driver/transaction_fixture.h"

namespace {

using Strings = std::vector<std::string>;

const ByteBuffer kReply{0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07};

// Complete once `size` bytes have come.
SerialDriverBase::MissingReplyBytes CompleteAt(std::size_t size) {
    return [size](std::span<const std::uint8_t> received) {
        return received.size() >= size ? 0 : size - received.size();
    };
}

// Never complete: at least one more byte.
std::size_t NeverComplete(std::span<const std::uint8_t>) { return 1; }

TEST(FrameTransaction, SendsWhatTransactSends) {
    for (const std::int16_t mode : {0, 1}) {
        const std::string where = (testing::Message() << "port mode " << mode).GetString();
        TransactionBench silence;
        silence.Open(mode, 100);
        silence.fake.QueueReply(kReply, 5);
        ASSERT_EQ(silence.Exchange(kTransact), 1) << where;
        TransactionBench frame;
        frame.Open(mode, 100);
        frame.fake.QueueReply(kReply, 5);
        ASSERT_EQ(frame.ExchangeFrame(CompleteAt(kReply.size())), 1) << where;
        frame.ExpectReply(kReply);
        const auto sent = [](const TransactionBench& t) {
            return t.fake.Calls({"PurgeComm", "EscapeCommFunction", "WriteFile"});
        };
        EXPECT_EQ(sent(frame), sent(silence)) << where;
        EXPECT_EQ(frame.fake.Frames(), silence.fake.Frames()) << where;
        if (mode == 1) {
            EXPECT_EQ(frame.TimeOf("EscapeCommFunction(4)") - frame.TimeOf("WriteFile(8)"), 5u)
                << where;
        }
    }
}

TEST_F(TransactionTest, EndsTheMomentTheReplyIsComplete) {
    Open(0, 1000);
    fake.QueueReply(Reply{.bytes = kReply, .delayMs = 20, .gapMs = 1});
    ASSERT_EQ(ExchangeFrame(CompleteAt(kReply.size())), 1);
    ExpectReply(kReply);
    EXPECT_EQ(Elapsed(), 20u + 8u + 4u);  // the last byte's arrival and t3.5 (9600 baud) after it
    EXPECT_EQ(Count("Sleep(10)"), 0);
    // Each read asks for what the reply still lacks.
    EXPECT_EQ(fake.Calls({"ReadFile"}).front(), "ReadFile(9)");
}

// The silence that ends a frame is kept to the microsecond clock, not in whole ticks: the
// exchange ends at the first moment at least t3.5 after the last byte, which on the virtual
// clock is the next whole millisecond (never sooner, never a tick more).
TEST(FrameTransaction, SilenceAfterTheReplyIsExactlyTheInterFrameSilence) {
    const struct {
        std::uint32_t silenceUs;
        DWORD elapsedMs;
    } cases[] = {{3646, 4}, {1750, 2}, {14583, 15}, {1000, 1}, {2001, 3}};
    for (const auto& c : cases) {
        TransactionBench t;
        t.Open(0, 1000);
        t.driver.interFrameSilenceUs = c.silenceUs;
        t.fake.QueueReply(Reply{.bytes = kReply, .delayMs = 20, .gapMs = 1});
        ASSERT_EQ(t.ExchangeFrame(CompleteAt(kReply.size())), 1) << c.silenceUs;
        t.ExpectReply(kReply);
        EXPECT_EQ(t.Elapsed(), 20u + 8u + c.elapsedMs) << c.silenceUs;
    }
}

// After an exchange that did not end on a whole frame, bytes that came since and wait in the
// queue restart the silence: the request goes out t3.5 after they were read, not after the
// reply before them.
TEST_F(TransactionTest, QueuedBytesBeforeARequestRestartTheSilence) {
    Open(0, 1000);
    fake.QueueReply(Reply{.bytes = kReply, .delayMs = 20, .gapMs = 1});
    ASSERT_EQ(ExchangeFrame(NeverComplete), 1);
    fake.Receive({0x55}, 10);
    fake.Advance(11);
    const DWORD strayReadAt = fake.Now();
    fake.ClearLog();
    fake.QueueReply(Reply{.bytes = kReply, .delayMs = 20, .gapMs = 1});
    ASSERT_EQ(ExchangeFrame(CompleteAt(kReply.size())), 1);
    ExpectReply(kReply);
    EXPECT_EQ(driver.lineNotes.trailingBytes, 1u);
    EXPECT_EQ(TimeOf("WriteFile(8)") - strayReadAt, 4u);
}

// The described loop ends on 40 ms of silence at the least; a read that ends on a pause has
// waited 2 ms of it already.
TEST_F(TransactionTest, IncompleteReplyEndsOnTheSilenceThatEndsTheDescribedLoop) {
    Open(0, 1000);
    fake.QueueReply(Reply{.bytes = kReply, .delayMs = 20, .gapMs = 1});
    ASSERT_EQ(ExchangeFrame(NeverComplete), 1);
    ExpectReply(kReply);
    EXPECT_EQ(Elapsed(), 20u + 8u + 38u);

    fake.QueueReply(Reply{.bytes = kReply, .delayMs = 20, .gapMs = 1});
    ASSERT_EQ(ExchangeFrame(CompleteAt(kReply.size() + 1)), 1);  // one read, ended by a pause
    ExpectReply(kReply);
    EXPECT_EQ(Elapsed(), 20u + 8u + 2u + 38u);
}

TEST_F(TransactionTest, NothingWithinTheTimeOutFailsAsThePollDoes) {
    for (const DWORD timeout : {0u, 5u, 100u, 105u}) {
        const std::string where = (testing::Message() << timeout).GetString();
        TransactionBench t;
        t.Open(0, timeout);
        t.fake.QueueSilence();
        EXPECT_EQ(t.ExchangeFrame(NeverComplete), 0) << where;
        t.ExpectEmptiedWith(ST_WRITE_FAILED);
        EXPECT_EQ(t.Elapsed(), (timeout / 10 + 1) * 10) << where;
    }
}

TEST(FrameTransaction, FailuresLeaveTheStatusesOfTransact) {
    {
        TransactionBench t;
        t.Open(0, 100);
        t.driver.portDisabled = 1;
        EXPECT_EQ(t.ExchangeFrame(NeverComplete), 0);
        EXPECT_EQ(t.buffer, TransactionBench::kRequest);
        EXPECT_EQ(t.driver.status.code, ST_READ_FAILED);
    }
    {
        TransactionBench t;
        t.Open(0, 100);
        t.fake.Fail("WriteFile", ERROR_GEN_FAILURE, 1);
        EXPECT_EQ(t.ExchangeFrame(NeverComplete), 0);
        t.ExpectEmptiedWith(ST_WRITE_FAILED);
    }
    {
        TransactionBench t;
        t.Open(0, 100);
        t.fake.QueueReply(Reply{.bytes = kReply, .delayMs = 5, .gapMs = 1});
        t.fake.Fail("ReadFile", ERROR_GEN_FAILURE, 1);
        EXPECT_EQ(t.ExchangeFrame(CompleteAt(kReply.size())), 0);
        EXPECT_EQ(t.driver.status.code, ST_READ_FAILED);
    }
}

TEST_F(TransactionTest, EndlessLineStopsAt256Bytes) {
    Open(0, 100);
    fake.QueueReply(Reply{.bytes = {0x55, 0x00, 0xAA}, .delayMs = 2, .gapMs = 1, .endless = true});
    ASSERT_EQ(ExchangeFrame(NeverComplete), 1);
    EXPECT_EQ(buffer.size(), kLongestFrame);
    EXPECT_EQ(length, kLongestFrame);
}

TEST_F(TransactionTest, LeavesThePortsReadTimeOutsAsTheyWere) {
    Open(0, 100);
    const COMMTIMEOUTS before = fake.Timeouts();
    fake.QueueReply(kReply, 5);
    ASSERT_EQ(ExchangeFrame(CompleteAt(kReply.size())), 1);
    const COMMTIMEOUTS after = fake.Timeouts();
    EXPECT_EQ(after.ReadIntervalTimeout, before.ReadIntervalTimeout);
    EXPECT_EQ(after.ReadTotalTimeoutMultiplier, before.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(after.ReadTotalTimeoutConstant, before.ReadTotalTimeoutConstant);
    // And the described transaction after it still runs on them.
    fake.QueueReply(kReply, 5);
    ASSERT_EQ(Exchange(kTransact), 1);
    ExpectReply(kReply);
}

}  // namespace
