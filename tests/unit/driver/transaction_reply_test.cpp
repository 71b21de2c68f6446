// What the transactions collect: the reply byte for byte, its end, the 256-byte bound, and
// what a failing read leaves.
#include <string>
#include <vector>

#include "tests/unit/driver/transaction_fixture.h"

namespace {

// Replies are scripted on the fake line, a transaction runs, and the bytes, length and status it
// leaves are checked. QueueReply has to come before Exchange, because Exchange sends the request
// and returns only once the collection has ended, with the reply in the buffer that held the
// request. Delays and gaps run on the fake's virtual clock. Most tests repeat the same script for
// every entry of kAllTransactions, usually on a new TransactionBench so that no queued input
// carries over.
ByteBuffer Pattern(std::size_t size) {
    ByteBuffer bytes(size);
    // Every third byte is zero, so code that took a zero for the end would be caught: Pattern(7)
    // is 0, 1, 2, 0, 4, 5, 0. Past 255 the values wrap, so byte 257 is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 3 ? i : 0);
    return bytes;
}

struct ReplyCase {
    const char* what;
    Reply reply;
};

TEST(TransactionReply, ComesBackExactlyInPlaceOfTheRequest) {
    // Sizes are chosen around the 10-byte chunk: 10 fills one exactly, 25 needs two full ones and
    // a rest of 5. The paced reply lasts about 80 ms (2 ms, then 39 gaps of 2 ms), inside the 100
    // ms time-out.
    const ReplyCase cases[] = {
        {"one zero byte", Reply{.bytes = {0x00}, .delayMs = 3}},
        {"nine bytes with zeros",
         Reply{.bytes = {0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00}, .delayMs = 12}},
        {"exactly one chunk", Reply{.bytes = Pattern(10), .delayMs = 1}},
        {"three chunks at once", Reply{.bytes = Pattern(25), .delayMs = 1}},
        {"paced bytes", Reply{.bytes = Pattern(40), .delayMs = 2, .gapMs = 2}},
    };
    for (const ReplyCase& c : cases) {
        for (const TransactionVariant& variant : kAllTransactions) {
            const std::string where =
                (testing::Message() << variant.name << ", " << c.what).GetString();
            TransactionBench t;
            t.Open(0, 100);
            t.fake.QueueReply(c.reply);
            ASSERT_EQ(t.Exchange(variant), 1) << where;
            t.ExpectReply(c.reply.bytes);
            // One frame, equal to the request: nothing was sent twice or altered.
            EXPECT_EQ(t.fake.Frames(), std::vector<ByteBuffer>{TransactionBench::kRequest})
                << where;
        }
    }
}

// Chunks of 10 bytes, 10 ms apart; the reply ends at the first chunk read that finds nothing.
TEST_F(TransactionTest, TransactReadsChunksUntilOneIsEmpty) {
    Open(0, 100);
    fake.QueueReply(Pattern(25), 1);
    ASSERT_EQ(Exchange(kTransact), 1);
    ExpectReply(Pattern(25));
    // The 25 bytes arrive as 10, 10 and 5. The short third read doesn't end the reply; the empty
    // fourth one does.
    EXPECT_EQ(fake.Calls({"ReadFile", "Sleep"}),
              (std::vector<std::string>{"Sleep(10)", "Sleep(10)", "ReadFile(10)", "Sleep(10)",
                                        "ReadFile(10)", "Sleep(10)", "ReadFile(10)", "Sleep(10)",
                                        "ReadFile(10)"}));
}

// A line that never falls silent: every collection stops at 256 bytes, which are the reply.
TEST(TransactionReply, EndlessLineStopsAt256Bytes) {
    const ByteBuffer babble{0x55, 0x00, 0xAA};
    const Reply sources[] = {
        Reply{.bytes = babble, .delayMs = 2, .gapMs = 1, .endless = true},
        Reply{.bytes = Pattern(300), .delayMs = 2},
    };
    for (const Reply& source : sources) {
        for (const TransactionVariant& variant : kAllTransactions) {
            const std::string where =
                (testing::Message()
                 << variant.name << (source.endless ? " endless" : " 300 at once"))
                    .GetString();
            TransactionBench t;
            // The time-out is far above the 1000 ms allowed below, so only the 256-byte bound can
            // end the collection in time.
            t.Open(0, 100000);
            t.fake.QueueReply(source);
            ASSERT_EQ(t.Exchange(variant), 1) << where;
            EXPECT_EQ(t.length, 256u) << where;
            // Must stop the test on a mismatch, since the loop indexes all 256 bytes.
            ASSERT_EQ(t.buffer.size(), 256u) << where;
            EXPECT_EQ(t.driver.status.code, ST_OK) << where;
            for (std::size_t i = 0; i < 256; ++i) {
                const std::uint8_t expected =
                    source.endless ? babble[i % babble.size()] : source.bytes[i];
                ASSERT_EQ(t.buffer[i], expected) << "byte " << i << where;
            }
            EXPECT_LT(t.Elapsed(), 1000u) << where;
        }
    }
}

// `kept` is the number of reply bytes that must still be in the buffer after the failure.
struct ReadFailureCase {
    TransactionVariant variant;
    int skip;  // reads that go through before the failing one
    std::size_t kept;
};

// A failing read ends the transaction with what was collected before it.
TEST(TransactionReply, FailedReadKeepsTheBytesCollectedSoFar) {
    const ByteBuffer reply = Pattern(25);
    // What is kept depends on how each variant reads: two good reads of kTransact give 20 bytes,
    // one of kOnEvent gives 10, while one of kUntilTimeout already takes all 25.
    const ReadFailureCase cases[] = {
        {kTransact, 0, 0}, {kTransact, 1, 10},    {kTransact, 2, 20},     {kOnEvent, 0, 0},
        {kOnEvent, 1, 10}, {kUntilTimeout, 0, 0}, {kUntilTimeout, 1, 25},
    };
    for (const ReadFailureCase& c : cases) {
        const std::string where =
            (testing::Message() << c.variant.name << " failing read " << c.skip + 1).GetString();
        TransactionBench t;
        t.Open(0, 100);
        t.fake.QueueReply(reply, 1);
        t.fake.Fail("ReadFile", ERROR_GEN_FAILURE, 1, c.skip);
        EXPECT_EQ(t.Exchange(c.variant), 0) << where;
        EXPECT_EQ(t.driver.status.code, ST_READ_FAILED) << where;
        EXPECT_EQ(t.buffer, ByteBuffer(reply.begin(), reply.begin() + c.kept)) << where;
        EXPECT_EQ(t.length, c.kept) << where;
    }
}

// Input that was waiting before the request is dropped: a late reply to an earlier request,
// or what a babbling line left beyond the 256 bytes of the last reply.
TEST(TransactionReply, InputFromBeforeTheRequestIsNoReply) {
    for (const TransactionVariant& variant : kAllTransactions) {
        const std::string where = (testing::Message() << variant.name).GetString();
        TransactionBench t;
        t.Open(0, 100);
        // Already queued when the request goes out; if it weren't dropped, the reply would begin
        // with 0xDE.
        t.fake.Receive({0xDE, 0xAD});
        t.fake.QueueReply({0x01, 0x00}, 5);
        ASSERT_EQ(t.Exchange(variant), 1) << where;
        t.ExpectReply({0x01, 0x00});

        t.fake.QueueReply(Reply{.bytes = Pattern(900), .delayMs = 1, .gapMs = 1});
        ASSERT_EQ(t.Exchange(variant), 1) << where;
        EXPECT_EQ(t.length, 256u) << where;
        // Of the 900 bytes, 644 are still to come at 1 ms each, so 1000 ms is enough for the line
        // to finish. The assertion after it makes sure there really is old input to drop.
        t.fake.Advance(1000);  // the line falls silent with its tail still queued
        ASSERT_GT(t.fake.Queued(), 0u) << where;
        t.fake.QueueReply({0x02, 0x00}, 5);
        ASSERT_EQ(t.Exchange(variant), 1) << where;
        t.ExpectReply({0x02, 0x00});
    }
}

TEST_F(TransactionTest, UntilTimeoutTakesTheQueuedBytesInOneRead) {
    Open(0, 60);
    fake.QueueReply(Pattern(25), 1);
    ASSERT_EQ(Exchange(kUntilTimeout), 1);
    ExpectReply(Pattern(25));
    const std::vector<std::string> reads = fake.Calls({"ReadFile"});
    ASSERT_FALSE(reads.empty());
    // The first read asks for exactly what is queued. All later ones ask for 0 bytes, as nothing
    // more arrives before the time-out.
    EXPECT_EQ(reads[0], "ReadFile(25)");
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "ReadFile(0)"),
              static_cast<std::ptrdiff_t>(reads.size() - 1));
}

TEST_F(TransactionTest, NeverOpenedPortFailsTheSend) {
    for (const TransactionVariant& variant : kAllTransactions) {
        const std::string where = (testing::Message() << variant.name).GetString();
        // Set directly, because no OpenDevice has copied a mode from a record.
        driver.portMode = 1;
        EXPECT_EQ(Exchange(variant), 0) << where;
        // A failed send empties the buffer, unlike a failed read, which keeps what was collected.
        // The empty log shows that the failure comes before any call on the line.
        ExpectEmptiedWith(ST_WRITE_FAILED);
        EXPECT_TRUE(fake.Entries().empty()) << where;
    }
}

}  // namespace
