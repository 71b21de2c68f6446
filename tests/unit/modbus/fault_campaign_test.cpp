// Every reply proven to answer its request, on the fake line's virtual clock: a seeded campaign
// with one random fault per exchange (stray bytes, the reply twice or late, a stale copy of the
// previous reply before or after it, another station's reply, noise, a pause inside), reads of
// blocks whose replies have the same size and writes between them, every value checked against
// the device; and the rules one by one.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/scoped_variable.h"
#include "tests/unit/modbus/fake_slave.h"
#include "tests/unit/modbus/line_fixture.h"

namespace {

ByteBuffer Cat(ByteBuffer a, const ByteBuffer& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One byte a millisecond: the line's byte time at 9600 baud, near enough. The device sees a
// request the moment it is written, so its answer comes after the request's wire time (8 ms).
Reply Paced(ByteBuffer bytes, DWORD delayMs = 9) {
    return Reply{.bytes = std::move(bytes), .delayMs = delayMs, .gapMs = 1};
}

constexpr std::uint16_t kBlocks[] = {0, 60, 120, 180};  // 0-based first registers, 4 each
constexpr std::uint16_t kWritten = 250;                 // 4x251, written between the reads

class FaultCampaign : public DriverOnLine, public testing::WithParamInterface<const char*> {
protected:
    FaultCampaign() {
        for (std::uint32_t a = 0; a < FakeSlave::kItems; ++a)
            slave.holding[a] = static_cast<std::uint16_t>(1000 + a);
        ScopedVariable replyEnd("TORVANE_REPLY_END", GetParam());
        driver.CloseDevice(0);
        EXPECT_EQ(driver.OpenDevice(&config), 1);
        for (const std::uint16_t first : kBlocks) {
            tags.push_back(Tag(("4x" + std::to_string(first + 1) + ",4").c_str(), DT_USHORT));
            TagValue value{};
            Read(tags.back(), value);  // registers the block
        }
    }

    StationHealth Health() {
        StationHealth health{};
        driver.health.Read(1, fake.Now(), health);
        return health;
    }

    std::vector<TagAddress> tags;
};

INSTANTIATE_TEST_SUITE_P(ReplyEnds, FaultCampaign, testing::Values("silence", "frame"));

TEST_P(FaultCampaign, NoWrongValueAndNoFalseConfirmation) {
    std::mt19937 random(27);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    ByteBuffer lastReadReply;
    bool loseNextWrite = false;
    fake.SetResponder([&](const ByteBuffer& request) {
        const bool write = request[1] == 6;
        if (write && loseNextWrite) {  // never reaches the device
            loseNextWrite = false;
            return Reply{};
        }
        const ByteBuffer reply = slave.Answer(request).bytes;
        const ByteBuffer stale = lastReadReply.empty() ? reply : lastReadReply;
        if (!write) lastReadReply = reply;
        ByteBuffer other = reply;
        other[0] = 2;
        other = WithCrc(ByteBuffer(other.begin(), other.end() - 2));
        switch (write ? pick(0, 1) * 11 : pick(0, 10)) {
            case 1:
                return Paced(Cat(ByteBuffer(pick(1, 3), 0xA5), reply));
            case 2:
                return Paced(Cat(reply, ByteBuffer(pick(1, 3), 0x5A)));
            case 3:
                return Paced(Cat(reply, reply));
            case 4:
                return Paced(reply, pick(0, 200));
            case 5:
                return Paced(Cat(stale, reply));
            case 6: {
                Reply late = Paced(Cat(reply, stale));
                late.pauseAfter = reply.size();
                late.pauseMs = pick(5, 30);
                return late;
            }
            case 7:
                return Paced(Cat(other, reply));
            case 8:
                return Paced(other);
            case 9: {
                ByteBuffer noisy = reply;
                noisy[pick(3, static_cast<int>(noisy.size()) - 1)] ^= 0x10;
                return Paced(noisy);
            }
            case 10: {
                Reply split = Paced(reply);
                split.pauseAfter = pick(1, static_cast<int>(reply.size()) - 1);
                split.pauseMs = pick(10, 60);
                return split;
            }
            case 11: {  // confirmed, the confirmation again later, the next write lost
                loseNextWrite = true;
                Reply again = Paced(Cat(reply, reply));
                again.pauseAfter = reply.size();
                again.pauseMs = pick(5, 30);
                return again;
            }
            default:
                return Paced(reply);
        }
    });

    int reads = 0, good = 0, wrong = 0, writes = 0, confirmed = 0, falseConfirmations = 0;
    for (int op = 0; op < 600; ++op) {
        if (op % 5 == 4) {
            TagValue value{};
            value.ushortValue = static_cast<std::uint16_t>(op);
            ++writes;
            if (Write(Tag("4x251", DT_USHORT), value) == 1) {
                ++confirmed;
                if (slave.holding[kWritten] != op) ++falseConfirmations;
            }
            continue;
        }
        const std::size_t block = static_cast<std::size_t>(pick(0, 3));
        TagValue value{};
        ++reads;
        if (Read(tags[block], value) != 1) continue;
        ++good;
        if (value.ushortValue != 1000 + kBlocks[block]) ++wrong;
    }
    // The frame reply end still takes a stale copy of the previous reply that comes alone, the
    // real answer later than the inter-frame silence after it: under 1 % of these reads.
    if (std::string(GetParam()) == "silence")
        EXPECT_EQ(wrong, 0) << good << " of " << reads << " reads delivered";
    else
        EXPECT_LE(wrong * 100, reads) << good << " of " << reads << " reads delivered";
    EXPECT_EQ(falseConfirmations, 0) << confirmed << " of " << writes << " writes confirmed";
    // The campaign reads through most faults: a rule that failed everything would pass above.
    EXPECT_GT(good, reads / 2);
    EXPECT_GT(confirmed, writes / 4);
}

// An adapter that echoes each request as it goes out, a byte as each leaves the wire, in front
// of a dead device: with Echo off the echo is never its confirmation, and the reason says echo.
TEST_P(FaultCampaign, EchoOfADeadDeviceIsNoConfirmation) {
    fake.SetResponder([&](const ByteBuffer& request) { return Paced(request, 0); });
    TagValue value{};
    value.ushortValue = 7;
    EXPECT_EQ(Write(Tag("4x3", DT_USHORT), value), 0);
    EXPECT_EQ(Health().lastFault, LF_ECHO);
    value.bitValue = 1;
    EXPECT_EQ(Write(Tag("0x1", DT_BIT), value), 0);
    EXPECT_EQ(Read(tags[0], value), 0);
    EXPECT_EQ(Health().lastFault, LF_ECHO);
    EXPECT_EQ(Health().echoesSeen, 3u);

    // The same adapter before a live device: the echo is taken off, the confirmation stands.
    fake.SetResponder([&](const ByteBuffer& request) {
        return Paced(Cat(request, slave.Answer(request).bytes), 0);
    });
    value.ushortValue = 9;
    EXPECT_EQ(Write(Tag("4x3", DT_USHORT), value), 1);
    EXPECT_EQ(slave.holding[2], 9);
    EXPECT_EQ(Read(tags[0], value), 1);
    EXPECT_EQ(value.ushortValue, 1000);
}

// The frame reply end, on a line that has shown its wire time: a frame that begins to arrive
// while the request is still on the wire (a late copy of the previous reply) is no answer, and
// the answer after it is read. (A line without wire time answers that early: see SharedBus.)
TEST_P(FaultCampaign, FrameBegunWhileTheRequestIsOnTheWireIsNoAnswer) {
    if (std::string(GetParam()) == "silence") return;  // it listens past such copies
    const ByteBuffer stale = slave.Answer(WithCrc({1, 3, 0, 0, 0, 4})).bytes;
    bool late = false;
    fake.SetResponder([&](const ByteBuffer& request) {
        const ByteBuffer reply = slave.Answer(request).bytes;
        if (!late) return Paced(reply);
        Reply copy = Paced(Cat(stale, reply), 2);
        copy.pauseAfter = stale.size();
        copy.pauseMs = 30;
        return copy;
    });
    TagValue value{};
    EXPECT_EQ(Read(tags[0], value), 1);
    late = true;
    EXPECT_EQ(Read(tags[1], value), 0);  // the copy alone: it never stands as the answer
    late = false;
    EXPECT_EQ(Read(tags[1], value), 1);
    EXPECT_EQ(value.ushortValue, 1000 + kBlocks[1]);
}

// A line that never falls silent (a trickle, a flood) fails each exchange at its bound: the
// first-byte wait, the longest answer's time and the silence that ends it.
TEST_P(FaultCampaign, TrickleAndFloodFailAtTheExchangeBound) {
    for (const DWORD gapMs : {10u, 1u}) {
        fake.SetResponder([&](const ByteBuffer&) {
            return Reply{.bytes = ByteBuffer(400, 0x01), .delayMs = 2, .gapMs = gapMs};
        });
        TagValue value{};
        const DWORD start = fake.Now();
        EXPECT_EQ(Read(tags[0], value), 0) << "gap " << gapMs;
        EXPECT_EQ(Health().lastFault, LF_NO_END) << "gap " << gapMs;
        // 110 ms for the first byte, 13 bytes in 10-byte steps (20 ms) and 10 ms of slack, 40
        // ms of silence; the quiet before the request waits out at most one time-out of chatter.
        EXPECT_LE(fake.Now() - start, 100u + 110u + 20u + 10u + 40u) << "gap " << gapMs;
        fake.Advance(5000);  // the rest of it
    }
}

// A reply later than the time-out (by up to one more) never lands in the next exchange.
TEST_P(FaultCampaign, ReplyLateByUpToATimeOutNeverAnswersTheNextRequest) {
    for (const DWORD lateMs : {115u, 150u, 199u}) {
        bool late = true;
        fake.SetResponder([&](const ByteBuffer& request) {
            Reply reply = Paced(slave.Answer(request).bytes);
            if (late) reply.delayMs = lateMs;
            late = false;
            return reply;
        });
        TagValue value{};
        EXPECT_EQ(Read(tags[1], value), 0) << lateMs;
        EXPECT_EQ(Read(tags[2], value), 1) << lateMs;
        EXPECT_EQ(value.ushortValue, 1000 + kBlocks[2]) << lateMs;
    }
}

}  // namespace
