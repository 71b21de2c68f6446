// A shared RS-485 bus on the fake line's virtual clock: the silence before each request, every
// reply tied to its request, adapters that echo, and the quiet after a failed exchange. Each
// value read is checked against the device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_variable.h"
#include "tests/unit/modbus/line_fixture.h"

namespace {

constexpr std::uint16_t kFirstBlock = 100;    // 4x1: the first register of block 4x1,4
constexpr std::uint16_t kSecondBlock = 5000;  // 4x50: the first register of block 4x50,4

// The line's byte time at 9600 baud, near enough: one byte a millisecond.
Reply Paced(Reply reply) {
    reply.gapMs = 1;
    return reply;
}

ByteBuffer Cat(ByteBuffer a, const ByteBuffer& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SharedBusTest : public DriverOnLine, public testing::WithParamInterface<const char*> {
protected:
    SharedBusTest() {
        slave.holding[0] = kFirstBlock;
        slave.holding[49] = kSecondBlock;
        Reopen("off");
    }

    void Reopen(const char* echo) {
        ScopedVariable replyEnd("TORVANE_REPLY_END", GetParam());
        ScopedVariable echoSetting("TORVANE_ECHO", echo);
        driver.CloseDevice(0);
        ASSERT_EQ(driver.OpenDevice(&config), 1);
        // Registers both blocks: their first reads answer from the cache without a request.
        TagValue value{};
        Read(first, value);
        Read(second, value);
    }

    bool Frame() const { return std::string(GetParam()) == "frame"; }

    // Reads the tag over the line; the value it gave, or -1 when the read failed.
    std::int32_t Poll(const TagAddress& tag) {
        TagValue value{};
        return Read(tag, value) == 1 ? value.ushortValue : -1;
    }

    // One scan of both blocks: fails a read that gives a wrong value with ST_OK; returns the
    // reads that failed.
    int Scan() {
        int failed = 0;
        for (const auto& [tag, expected] : {std::pair{first, kFirstBlock}, {second, kSecondBlock}}) {
            const std::int32_t got = Poll(tag);
            if (got < 0) {
                ++failed;
                continue;
            }
            EXPECT_EQ(got, expected) << "a wrong value read with ST_OK at t=" << fake.Now();
        }
        return failed;
    }

    StationHealth Health(std::int32_t station = 1) {
        StationHealth health{};
        driver.health.Read(station, fake.Now(), health);
        return health;
    }

    const TagAddress first = Tag("4x1,4", DT_USHORT);
    const TagAddress second = Tag("4x50,4", DT_USHORT);
};

INSTANTIATE_TEST_SUITE_P(ReplyEnds, SharedBusTest, testing::Values("silence", "frame"));

// A driver opened on a fake line of its own (9600 baud, 100 ms time-out) with one tag of
// station 1, registered.
struct LoneDriver {
    LoneDriver(FakeCommApi& fake, const char* tagText) {
        driver.port = std::make_unique<SerialPort>(fake);
        config.portSettings = &settings;
        EXPECT_EQ(driver.OpenDevice(&config), 1);
        tag.dataType = DT_USHORT;
        EXPECT_EQ(driver.ParseTagAddress(tagText, &tag), 1);
        Read();  // the first read of an address answers from the cache
    }
    bool Read() { return driver.ReadTag(&station, &tag, &value) == 1; }

    TestDriver driver;
    PortSettings settings = Line9600(100);
    DeviceConfig config{};
    TagAddress tag{};
    TagValue value{};
    std::int32_t station = 1;
};

// A repeater that sends each reply twice, a stray byte before a late reply: no block is ever
// read with the values of another, and the scans settle again.
TEST_P(SharedBusTest, DuplicateAndLateRepliesNeverAnswerAnotherBlock) {
    struct Case {
        const char* what;
        std::function<Reply(Reply)> fault;
    };
    const Case cases[] = {
        {"reply sent twice",
         [](Reply r) { return Paced(Reply{.bytes = Cat(r.bytes, r.bytes)}); }},
        {"stray byte, reply 50 ms later",
         [](Reply r) {
             return Paced(Reply{.bytes = Cat({0xFF}, r.bytes), .pauseAfter = 1, .pauseMs = 50});
         }},
        {"stray byte, reply 100 ms later",
         [](Reply r) {
             return Paced(Reply{.bytes = Cat({0xFF}, r.bytes), .pauseAfter = 1, .pauseMs = 100});
         }},
    };
    for (const Case& c : cases) {
        bool faulty = true;
        fake.SetResponder([&](const ByteBuffer& frame) {
            Reply reply = Paced(slave.Answer(frame));
            if (!faulty) return reply;
            faulty = false;
            return c.fault(reply);
        });
        for (int scan = 0; scan < 3; ++scan) Scan();
        EXPECT_EQ(Scan(), 0) << c.what;
    }
}

// Registers 0x0183, 0x02C0: the reply's data holds a whole exception reply (01 83 02 C0 F1).
TEST_P(SharedBusTest, ExceptionShapedDataReadsRight) {
    slave.holding = {};
    const std::uint16_t registers[] = {0x0183, 0x02C0, 0xF100, 3};
    std::copy(std::begin(registers), std::end(registers), slave.holding.begin());
    fake.SetResponder([&](const ByteBuffer& frame) { return Paced(slave.Answer(frame)); });
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(Poll(first), 0x0183) << "poll " << poll;
}

// A stalled line answers the requests sent meanwhile all at once when it resumes: the quiet
// after the failures takes the stale replies off the line, and the next scan is clean.
TEST_P(SharedBusTest, LineThatStallsAndResumesIsCleanOnTheFirstScanAfter) {
    const DWORD resumeAt = fake.Now() + 400;
    fake.SetResponder([&](const ByteBuffer& frame) {
        Reply reply = Paced(slave.Answer(frame));
        if (fake.Now() < resumeAt) reply.delayMs = resumeAt - fake.Now();
        return reply;
    });
    while (fake.Now() < resumeAt) Scan();
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Scan(), 0);
}

// An adapter that echoes each request before the device's reply.
TEST_P(SharedBusTest, EchoingAdapter) {
    bool deviceAlive = true;
    std::size_t damagedByte = 0;  // 1-based byte of the echo that another transmitter changed
    fake.SetResponder([&](const ByteBuffer& frame) {
        ByteBuffer echo = frame;
        if (damagedByte != 0) echo[damagedByte - 1] ^= 0x40;
        return Paced(Reply{.bytes = Cat(echo, deviceAlive ? slave.Answer(frame).bytes : ByteBuffer{})});
    });

    // Echo off: reads still read right, and the echo is counted for the user to see.
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Health().echoesSeen, 2u);

    Reopen("on");
    const std::uint32_t seen = Health().echoesSeen;
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Health().echoesSeen, seen);
    TagValue value{};
    value.ushortValue = 7;
    EXPECT_EQ(Write(Tag("4x3", DT_USHORT), value), 1);
    EXPECT_EQ(slave.holding[2], 7);

    // A write to a dead device behind the adapter no longer passes on its echo.
    deviceAlive = false;
    value.ushortValue = 8;
    EXPECT_EQ(Write(Tag("4x3", DT_USHORT), value), 0);
    value.bitValue = 1;
    EXPECT_EQ(Write(Tag("0x1", DT_BIT), value), 0);
    value.longValue = 70000;
    EXPECT_EQ(Write(Tag("4x5", DT_LONG), value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    EXPECT_EQ(Health().lastFault, LF_TIMEOUT);

    // An echo that differs from the request: another transmitter was on the line.
    deviceAlive = true;
    damagedByte = 4;
    EXPECT_EQ(Poll(first), -1);
    EXPECT_EQ(Health().collisions, 1u);
    EXPECT_EQ(Health().lastFault, LF_COLLISION);
    damagedByte = 0;
    EXPECT_EQ(Scan(), 0);
}

// A reply cut by a pause after its third byte: frame mode waits for an answer still arriving
// through pauses of up to about 60 ms (not past the response time-out); the described loop
// reads through 45 ms in most phases.
TEST(SharedBusPauses, FrameModeReadsRepliesWithPausesUpTo55Ms) {
    ScopedVariable replyEnd("TORVANE_REPLY_END", "frame");
    for (const DWORD pauseMs : {3u, 20u, 40u, 45u, 55u}) {
        FakeCommApi fake;
        FakeSlave slave;
        slave.holding[0] = kFirstBlock;
        fake.SetResponder([&](const ByteBuffer& request) {
            Reply reply = Paced(slave.Answer(request));
            reply.pauseAfter = 3;
            reply.pauseMs = pauseMs;
            return reply;
        });
        LoneDriver lone(fake, "4x1,4");
        EXPECT_TRUE(lone.Read()) << "pause " << pauseMs << " ms";
        EXPECT_EQ(lone.value.ushortValue, kFirstBlock) << "pause " << pauseMs << " ms";
    }
}

// Two stations on one port, read in turn through two drivers sharing it: no request starts
// before the inter-frame silence (3.65 ms at 9600 baud 8N1) since the last byte of the previous
// reply, whichever driver sent it.
TEST(SharedBusSilence, NoRequestBeforeTheInterFrameSilenceOnASharedPort) {
    ScopedVariable replyEnd("TORVANE_REPLY_END", "frame");
    FakeCommApi fake;
    FakeSlave one(1), two(2);
    DWORD lastByteAt = 0;
    std::vector<DWORD> silences;
    fake.SetResponder([&](const ByteBuffer& request) {
        if (!silences.empty() || lastByteAt != 0) silences.push_back(fake.Now() - lastByteAt);
        Reply reply = Paced((request[0] == 1 ? one : two).Answer(request));
        lastByteAt = fake.Now() + static_cast<DWORD>(reply.bytes.size()) - 1;
        return reply;
    });
    PortSettings settings = Line9600(100);
    TestDriver a, b;
    a.port = std::make_unique<SerialPort>(fake);
    b.port = std::make_unique<SerialPort>(fake);
    DeviceConfig config{};
    config.portSettings = &settings;
    ASSERT_EQ(a.OpenDevice(&config), 1);
    ASSERT_EQ(b.OpenDevice(&config), 1);  // shares the port a opened
    ASSERT_EQ(b.port->portHandle, a.port->portHandle);

    TagAddress tag{};
    tag.dataType = DT_USHORT;
    ASSERT_EQ(a.ParseTagAddress("4x1,4", &tag), 1);
    one.holding[0] = 11;
    two.holding[0] = 22;
    const std::int32_t stationOne = 1, stationTwo = 2;
    TagValue value{};
    a.ReadTag(&stationOne, &tag, &value);
    b.ReadTag(&stationTwo, &tag, &value);
    for (int scan = 0; scan < 10; ++scan) {
        ASSERT_EQ(a.ReadTag(&stationOne, &tag, &value), 1);
        EXPECT_EQ(value.ushortValue, 11);
        ASSERT_EQ(b.ReadTag(&stationTwo, &tag, &value), 1);
        EXPECT_EQ(value.ushortValue, 22);
    }
    ASSERT_EQ(silences.size(), 19u);
    for (const DWORD silence : silences) EXPECT_GE(silence, 4u);
    b.CloseDevice(0);
}

// On a line that never falls silent the quiet after a failure ends at the response time-out:
// the request still goes out.
TEST(SharedBusSilence, QuietAfterAFailureIsBoundedByTheTimeOut) {
    for (const char* mode : {"silence", "frame"}) {
        ScopedVariable replyEnd("TORVANE_REPLY_END", mode);
        FakeCommApi fake;
        LoneDriver lone(fake, "4x1");
        fake.QueueReply(Reply{.bytes = {0x55}, .gapMs = 1, .endless = true});
        EXPECT_FALSE(lone.Read()) << mode;
        const DWORD failedAt = fake.Now();
        EXPECT_FALSE(lone.Read()) << mode;
        ASSERT_EQ(fake.Frames().size(), 2u) << mode;
        const auto writes = [&] {
            std::vector<DWORD> times;
            for (const auto& e : fake.Entries())
                if (e.name == "WriteFile") times.push_back(e.time);
            return times;
        }();
        EXPECT_LE(writes[1] - failedAt, 100u + 5u) << mode;
        EXPECT_GE(writes[1] - failedAt, 100u) << mode;
    }
}

// A block too long for any read reply can only be answered by an exception: when the line
// keeps sending after one, the exchange ends on that reply's bound, not on one of the block's
// size.
TEST(SharedBusSilence, ABlockNoReplyFrameCanHoldEndsOnTheExceptionsBound) {
    ScopedVariable replyEnd("TORVANE_REPLY_END", "frame");
    FakeCommApi fake;
    LoneDriver lone(fake, "4x1");
    lone.tag.length = 20000;
    fake.QueueReply(Reply{.bytes = WithCrc({0x01, 0x83, 0x02}), .gapMs = 1, .endless = true});
    const DWORD start = fake.Now();
    for (int read = 0; read < 2; ++read) EXPECT_FALSE(lone.Read());
    ASSERT_EQ(fake.Frames().size(), 2u);
    EXPECT_LT(fake.Now() - start, 2u * 1000u);
}

}  // namespace
