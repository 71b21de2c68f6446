// Station health on the fake line: each counter moves for its own fault and for no other, and
// demotion spares the line a dead station's time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "driver/demotion_settings.h"
#include "tests/support/scoped_variable.h"
#include "tests/unit/modbus/line_fixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The counters that classify exchanges, in one comparable row.
struct Counters {
    // The zero defaults let a test name only the counters it expects to move; the rest are then
    // required to have stayed at zero.
    std::uint32_t requests = 0, goodReplies = 0, timeouts = 0, crcErrors = 0, malformed = 0,
                  otherStation = 0, exceptions = 0, failedWrites = 0, consecutive = 0;
    std::int32_t lastFault = LF_NONE, lastExceptionCode = 0;

    // Compares the whole row, so a fault that also moves a counter not its own fails the test.
    bool operator==(const Counters&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counters; without it a failed comparison prints raw bytes.
void PrintTo(const Counters& c, std::ostream* out) {
    *out << "requests " << c.requests << " good " << c.goodReplies << " timeouts " << c.timeouts
         << " crc " << c.crcErrors << " malformed " << c.malformed << " other " << c.otherStation
         << " exceptions " << c.exceptions << " failedWrites " << c.failedWrites << " consecutive "
         << c.consecutive << " lastFault " << c.lastFault << " exception " << c.lastExceptionCode;
}

class StationHealthTest : public DriverOnLine {
protected:
    // Asks at the fake's current time, so the ages and remaining times in the result are on the
    // virtual clock. The struct starts zeroed and the result of Read is ignored: a station not
    // seen yet comes back as all zeros.
    StationHealth Health(std::int32_t station = 1) {
        StationHealth health{};
        driver.health.Read(station, fake.Now(), health);
        return health;
    }

    // The initialiser is positional and has to follow the declaration order of Counters. Most
    // fields share one type, so two swapped entries would compile and be compared under the wrong
    // names. Times and demotion fields are left out; tests check those through Health.
    Counters CountersOf(std::int32_t station = 1) {
        const StationHealth h = Health(station);
        return {h.requests,   h.goodReplies,      h.timeouts,
                h.crcErrors,  h.malformedReplies, h.otherStationReplies,
                h.exceptions, h.failedWrites,     h.consecutiveFailures,
                h.lastFault,  h.lastExceptionCode};
    }

    // Opens the device again with the demotion settings in the environment.
    void Reopen(const char* after, const char* forMs) {
        // Both variables must be set before OpenDevice below and last only until this helper
        // returns, so the tests depend on the driver keeping the settings it had at opening.
        ScopedVariable demoteAfter("TORVANE_DEMOTE_AFTER", after);
        ScopedVariable demoteFor("TORVANE_DEMOTE_FOR_MS", forMs);
        driver.CloseDevice(0);
        // A failing ASSERT leaves this helper only; the calling test carries on.
        ASSERT_EQ(driver.OpenDevice(&config), 1);
    }

    // Registers the tag (first read, no traffic), then reads it once over the line.
    std::int32_t Poll(const TagAddress& tag, std::int32_t station = 1) {
        TagValue value{};
        // Holds only for a tag not yet read on this station. On a registered tag this read could
        // go on the line itself and use up the queued reply, so later steps of a test call Read
        // directly.
        EXPECT_EQ(Read(tag, value, station), 1);
        return Read(tag, value, station);
    }
};

// `keep` must not exceed the size, since resize would then append zero bytes instead of cutting.
ByteBuffer Cut(ByteBuffer bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Needs at least two bytes, and the two CRC bytes must differ, or the swap leaves a valid frame.
ByteBuffer CrcSwapped(ByteBuffer bytes) {
    std::swap(bytes[bytes.size() - 1], bytes[bytes.size() - 2]);
    return bytes;
}

// Station 1, function 3, two data bytes, value 0x1234: seven bytes with the CRC. Cut to 4 it keeps
// 01 03 02 12, so it ends after the first of its two data bytes.
const ByteBuffer kGoodRead = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});

// One reply to one read, with the full row of counters expected when counting starts from zero.
struct ReadFaultCase {
    const char* name;
    std::optional<ByteBuffer> reply;  // nullopt: silence
    Counters expected;
};

// Both ways of ending a reply classify alike.
class ReadFaultTable : public StationHealthTest, public testing::WithParamInterface<const char*> {};

TEST_P(ReadFaultTable, EachReadFaultMovesItsOwnCounter) {
    ScopedVariable replyEnd("TORVANE_REPLY_END", GetParam());
    // Opened again while the variable is set, so that the driver runs in the mode under test.
    driver.CloseDevice(0);
    ASSERT_EQ(driver.OpenDevice(&config), 1);
    const ReadFaultCase cases[] = {
        {"good reply", kGoodRead, {.requests = 1, .goodReplies = 1}},
        {"silence",
         std::nullopt,
         {.requests = 1, .timeouts = 1, .consecutive = 1, .lastFault = LF_TIMEOUT}},
        {"crc bytes exchanged",
         CrcSwapped(kGoodRead),
         {.requests = 1, .crcErrors = 1, .consecutive = 1, .lastFault = LF_CRC}},
        {"cut inside its data",
         Cut(kGoodRead, 4),
         {.requests = 1, .malformed = 1, .consecutive = 1, .lastFault = LF_MALFORMED}},
        {"line noise",
         ByteBuffer{0x55, 0xAA, 0x55},
         {.requests = 1, .malformed = 1, .consecutive = 1, .lastFault = LF_MALFORMED}},
        {"station 2 answers",
         WithCrc({0x02, 0x03, 0x02, 0x12, 0x34}),
         {.requests = 1, .otherStation = 1, .consecutive = 1, .lastFault = LF_OTHER_STATION}},
        {"station 2 answers with our station and function in its data",
         WithCrc({0x02, 0x03, 0x02, 0x01, 0x03}),
         {.requests = 1, .otherStation = 1, .consecutive = 1, .lastFault = LF_OTHER_STATION}},
        {"exception 2 after stray bytes",
         [] {
             // Two stray bytes plus the five of the exception make seven, exactly the length of a
             // good one-register reply. Length alone therefore cannot tell them apart; the
             // exception has to be found behind the noise.
             ByteBuffer bytes{0x00, 0xFF};
             const ByteBuffer exception = WithCrc({0x01, 0x83, 0x02});
             bytes.insert(bytes.end(), exception.begin(), exception.end());
             return bytes;
         }(),
         {.requests = 1,
          .exceptions = 1,
          .consecutive = 1,
          .lastFault = LF_EXCEPTION,
          .lastExceptionCode = 2}},
        {"exception with a bad crc",
         CrcSwapped(WithCrc({0x01, 0x83, 0x04})),
         {.requests = 1, .crcErrors = 1, .consecutive = 1, .lastFault = LF_CRC}},
        {"exception cut short",
         ByteBuffer{0x01, 0x83, 0x02},
         {.requests = 1, .malformed = 1, .consecutive = 1, .lastFault = LF_MALFORMED}},
    };
    std::int32_t address = 1;
    for (const auto& c : cases) {
        const std::string where = (testing::Message() << c.name).GetString();
        // Clears what the previous case counted; otherwise `requests` and `consecutive` would add
        // up over the table and no row after the first would match.
        driver.health.Reset(-1);
        const TagAddress tag = Tag(("4x" + std::to_string(address)).c_str(), DT_USHORT);
        // The ten cases use 4x1, 4x101 and so on to 4x901. A fresh address keeps Poll's first read
        // off the line, and the distance keeps each request at one register, which the queued
        // replies are built for.
        address += 100;  // a block of its own
        if (c.reply) {
            fake.QueueReply(*c.reply);
        } else {
            // Silence has to be queued: with nothing queued the fake slave would answer the
            // request.
            fake.QueueSilence();
        }
        // `goodReplies` is 1 for the good case and 0 for the others, which is also what the read
        // returns.
        EXPECT_EQ(Poll(tag), c.expected.goodReplies) << where;
        EXPECT_EQ(CountersOf(), c.expected) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyEnds, ReadFaultTable, testing::Values("silence", "frame"));

TEST_F(StationHealthTest, WritesCountTheirConfirmationsAndFailures) {
    const TagAddress tag = Tag("4x2", DT_SHORT);
    TagValue value{};
    value.shortValue = 7;
    EXPECT_EQ(Write(tag, value), 1);
    EXPECT_EQ(CountersOf(), (Counters{.requests = 1, .goodReplies = 1}));

    fake.QueueSilence();
    EXPECT_EQ(Write(tag, value), 0);
    // 0x86 is function 6 with the exception bit set, and 3 is the exception code.
    fake.QueueReply(WithCrc({0x01, 0x86, 0x03}));
    EXPECT_EQ(Write(tag, value), 0);
    // The CRC is right and the register is the one written, so only comparing the value, 8 against
    // the 7 sent, can reject this confirmation. It counts as malformed.
    fake.QueueReply(WithCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x08}));  // echoes another value
    EXPECT_EQ(Write(tag, value), 0);
    // Each of the three failures moves its own counter and also `failedWrites` and `consecutive`.
    // The last fault is the malformed confirmation, yet the exception code 3 from the write before
    // it is kept.
    EXPECT_EQ(CountersOf(), (Counters{.requests = 4,
                                      .goodReplies = 1,
                                      .timeouts = 1,
                                      .malformed = 1,
                                      .exceptions = 1,
                                      .failedWrites = 3,
                                      .consecutive = 3,
                                      .lastFault = LF_MALFORMED,
                                      .lastExceptionCode = 3}));
}

TEST_F(StationHealthTest, PortFailuresAreNoStationFault) {
    const TagAddress tag = Tag("4x1", DT_USHORT);
    fake.Fail("WriteFile", ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(Poll(tag), 0);
    // The request is counted although its write failed, but no time-out is: the station never had
    // a chance to answer.
    EXPECT_EQ(CountersOf(), (Counters{.requests = 1, .consecutive = 1, .lastFault = LF_PORT_LOST}));
    // A port that goes while the reply is awaited: its queue can no longer be asked.
    fake.Fail("ClearCommError", ERROR_NETNAME_DELETED, 1);
    const DWORD before = fake.Now();
    TagValue read{};
    EXPECT_EQ(Read(tag, read), 0);
    EXPECT_LT(fake.Now() - before, driver.timeoutMs);  // not waited out as a silent station
    EXPECT_EQ(CountersOf(), (Counters{.requests = 2, .consecutive = 2, .lastFault = LF_PORT_LOST}));

    // Without an open port nothing is tried: no count, and no entry for a station not seen.
    driver.CloseDevice(0);
    TagValue value{};
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_EQ(Read(tag, value, 5), 1);  // registers it
    EXPECT_EQ(Read(tag, value, 5), 0);
    EXPECT_EQ(Write(tag, value, 6), 0);
    EXPECT_EQ(CountersOf(), (Counters{.requests = 2, .consecutive = 2, .lastFault = LF_PORT_LOST}));
    // With no buffer the call just returns how many stations are known. It is still 1, so the
    // attempts on stations 5 and 6 left no entry.
    EXPECT_EQ(driver.health.Stations(nullptr, 0), 1);
}

TEST_F(StationHealthTest, ResponseTimesAndTheLastGoodReply) {
    const TagAddress tag = Tag("4x1", DT_USHORT);
    StationHealth health = Health();
    EXPECT_EQ(health.msSinceLastGood, 0u);  // not seen yet: all zero
    const DWORD before = fake.Now();
    EXPECT_EQ(Poll(tag), 1);
    const DWORD first = fake.Now() - before;
    // The 40 ms delay makes the second response clearly slower than the first, so the last and the
    // mean response time cannot be confused.
    fake.QueueReply(kGoodRead, 40);
    const DWORD start = fake.Now();
    TagValue value{};
    EXPECT_EQ(Read(tag, value), 1);
    const DWORD second = fake.Now() - start;
    fake.Advance(500);

    // Timed inside the read: a clock read between two others may add 1 ms on the fake.
    health = Health();
    EXPECT_GT(second, first);
    EXPECT_NEAR(health.lastResponseMs, second, 1);
    EXPECT_NEAR(health.meanResponseMs, (first + second) / 2, 1);
    EXPECT_EQ(health.msSinceLastGood, 500u);

    fake.QueueSilence();
    EXPECT_EQ(Read(tag, value), 0);
    health = Health();
    EXPECT_NEAR(health.lastResponseMs, second, 1);  // only good replies are timed
    // The last good reply came at `start + second`. The age therefore covers the 500 ms advance
    // and the failed read, which must not restart it.
    EXPECT_NEAR(health.msSinceLastGood, fake.Now() - start - second, 1);
}

TEST_F(StationHealthTest, StationsAreListedAscendingAndResetKeepsThem) {
    // Polled out of order, so an ascending list cannot come from insertion order. The slave takes
    // on each station number in turn to answer for it.
    for (std::uint8_t station : {9, 3, 200}) {
        slave.station = station;
        EXPECT_EQ(Poll(Tag("4x1", DT_USHORT), station), 1);
    }
    std::int32_t stations[3] = {};
    // The return value is the number of stations known, not the number copied: with room for two
    // it returns 3 and leaves the third slot at 0.
    EXPECT_EQ(driver.health.Stations(stations, 2), 3);
    EXPECT_THAT(stations, ElementsAre(3, 9, 0));
    EXPECT_EQ(driver.health.Stations(stations, 3), 3);
    EXPECT_THAT(stations, ElementsAre(3, 9, 200));

    driver.health.Reset(9);
    EXPECT_EQ(CountersOf(9), Counters{});
    // A station that is listed but has no good reply since its reset reports the largest value,
    // unlike a station never seen, which reports 0.
    EXPECT_EQ(Health(9).msSinceLastGood, 0xFFFFFFFFu);
    EXPECT_EQ(CountersOf(3), (Counters{.requests = 1, .goodReplies = 1}));
    driver.health.Reset(-1);
    EXPECT_EQ(CountersOf(3), Counters{});
    EXPECT_EQ(driver.health.Stations(stations, 3), 3);
}

TEST_F(StationHealthTest, NoDemotionByDefault) {
    slave.silent = true;
    const TagAddress tags[] = {Tag("4x1", DT_USHORT), Tag("4x2", DT_USHORT), Tag("4x3", DT_USHORT),
                               Tag("4x4", DT_USHORT)};
    TagValue value{};
    for (const auto& tag : tags) EXPECT_EQ(Read(tag, value, 9), 1);
    for (int scan = 0; scan < 3; ++scan)
        for (const auto& tag : tags) EXPECT_EQ(Read(tag, value, 9), 0);
    // Four tags in three scans: each read waits out its own time-out, even though the tags are
    // neighbours.
    EXPECT_EQ(Sent().size(), 12u);
    const StationHealth health = Health(9);
    EXPECT_EQ(health.timeouts, 12u);
    EXPECT_EQ(health.consecutiveFailures, 12u);
    EXPECT_EQ(health.demoted, 0u);
    EXPECT_EQ(health.demotions, 0u);
}

// The calls made since `from`, apart from reading the clock.
std::vector<std::string> CallsSince(const FakeCommApi& fake, std::size_t from) {
    std::vector<std::string> calls;
    for (std::size_t i = from; i < fake.Entries().size(); ++i)
        if (fake.Entries()[i].name != "GetTickCount") calls.push_back(fake.Entries()[i].name);
    return calls;
}

TEST_F(StationHealthTest, DemotedStationFailsAtOnceUntilItsTimeIsUp) {
    Reopen("2", "1000");
    const TagAddress tag = Tag("4x1", DT_USHORT);
    TagValue value{};
    EXPECT_EQ(Read(tag, value), 1);
    slave.silent = true;
    EXPECT_EQ(Read(tag, value), 0);
    // One failure is still below the threshold of 2; the next one demotes.
    EXPECT_EQ(Health().demoted, 0u);
    EXPECT_EQ(Read(tag, value), 0);
    StationHealth health = Health();
    EXPECT_EQ(health.demoted, 1u);
    EXPECT_EQ(health.demotions, 1u);
    EXPECT_EQ(health.demotedForMs, 1000u);
    // Sent hands over the frames since its last call, so this also empties the list for the check
    // after the probe.
    EXPECT_EQ(Sent().size(), 2u);

    // Refused with a dead line's statuses, without a call on the port.
    const std::size_t mark = fake.Entries().size();
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    value.ushortValue = 5;
    EXPECT_EQ(Write(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    EXPECT_THAT(CallsSince(fake, mark), IsEmpty());
    // Refused calls leave `requests`, `timeouts` and `consecutive` alone. The refused write still
    // counts in `failedWrites`, because its value did not reach the device.
    EXPECT_EQ(CountersOf(), (Counters{.requests = 2,
                                      .timeouts = 2,
                                      .failedWrites = 1,
                                      .consecutive = 2,
                                      .lastFault = LF_DEMOTED}));
    EXPECT_EQ(Health().refusedWhileDemoted, 2u);

    // The unconfirmed write is no cached value; once the time is up the next read probes.
    fake.Advance(1000);
    slave.silent = false;
    slave.holding[0] = 42;
    EXPECT_EQ(Read(tag, value), 1);
    // 42 comes from the device; a 5 here would mean the refused write had been cached.
    EXPECT_EQ(value.ushortValue, 42);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 1)));
    health = Health();
    EXPECT_EQ(health.demoted, 0u);
    EXPECT_EQ(health.demotedForMs, 0u);
    EXPECT_EQ(health.demotions, 1u);
    EXPECT_EQ(health.consecutiveFailures, 0u);
    EXPECT_EQ(health.lastFault, LF_NONE);
    EXPECT_EQ(health.failedProbes, 0u);
}

TEST_F(StationHealthTest, FailedProbeDemotesForAnotherPeriod) {
    Reopen("1", "1000");
    const TagAddress tag = Tag("4x1", DT_USHORT);
    slave.silent = true;
    EXPECT_EQ(Poll(tag), 0);
    EXPECT_EQ(Sent().size(), 1u);
    // 990 of the 1000 ms: the read below must still be refused. The further 10 ms reach the end of
    // the period, where the next read is let through.
    fake.Advance(990);
    TagValue value{};
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_THAT(Sent(), IsEmpty());
    fake.Advance(10);
    EXPECT_EQ(Read(tag, value), 0);  // the probe
    EXPECT_EQ(Sent().size(), 1u);
    const StationHealth health = Health();
    EXPECT_EQ(health.demoted, 1u);
    EXPECT_NEAR(health.demotedForMs, 1000u, 1);
    // A failed probe extends the demotion for a full period without counting as a new one; it
    // shows in `failedProbes` instead.
    EXPECT_EQ(health.demotions, 1u);
    EXPECT_EQ(health.timeouts, 2u);
    EXPECT_EQ(health.lastFault, LF_TIMEOUT);
    EXPECT_EQ(health.refusedWhileDemoted, 1u);
    EXPECT_EQ(health.failedProbes, 1u);

    driver.health.Reset(1);  // ends the demotion: the next read goes on the line
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(StationHealthTest, AnsweringStationsAndLostPortsAreNotDemoted) {
    Reopen("1", "1000");
    const TagAddress mapped = Tag("4x1", DT_USHORT);
    const TagAddress unmapped = Tag("4x300", DT_USHORT);  // the slave answers exception 2
    EXPECT_EQ(Poll(unmapped), 0);
    fake.Fail("WriteFile", ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(Poll(mapped), 0);
    TagValue value{};
    EXPECT_EQ(Read(unmapped, value), 0);
    StationHealth health = Health();
    // An exception, a lost port and another exception: three failures in a row with a threshold of
    // 1, and still no demotion. The count of consecutive failures alone does not decide it.
    EXPECT_EQ(health.consecutiveFailures, 3u);
    EXPECT_EQ(health.demoted, 0u);
    EXPECT_EQ(Read(mapped, value), 1);

    // An exception reply to the probe ends a demotion like a good reply.
    fake.QueueSilence();
    EXPECT_EQ(Read(mapped, value), 0);
    ASSERT_EQ(Health().demoted, 1u);
    fake.Advance(1000);
    EXPECT_EQ(Read(unmapped, value), 0);
    // Two reads of 4x300, one good and one silent read of 4x1, and the probe make five. The
    // request whose WriteFile failed is not among them.
    EXPECT_EQ(Sent().size(), 5u);
    health = Health();
    EXPECT_EQ(health.demoted, 0u);
    EXPECT_EQ(health.lastFault, LF_EXCEPTION);
    EXPECT_EQ(health.failedProbes, 0u);
}

TEST_F(StationHealthTest, CachedValuesAnswerWhileDemoted) {
    Reopen("2", "5000");
    const TagAddress first = Tag("4x1", DT_USHORT);
    const TagAddress second = Tag("4x2", DT_USHORT);
    const TagAddress coil = Tag("0x1", DT_BIT);
    slave.holding[1] = 77;
    TagValue value{};
    // All three are registered before the first poll, so that the request for 4x1 covers 4x2 as
    // well.
    for (const auto& tag : {first, second, coil}) EXPECT_EQ(Read(tag, value), 1);
    EXPECT_EQ(Read(first, value), 1);  // polls the block: 4x2 is in the cache now
    slave.silent = true;
    // The coil is read by a request of its own, so its failures demote the station without
    // touching the cached registers.
    EXPECT_EQ(Read(coil, value), 0);
    EXPECT_EQ(Read(coil, value), 0);
    ASSERT_EQ(Health().demoted, 1u);
    // Discards the frames so far, so that the check at the end sees only what the cached read
    // sent.
    Sent();
    EXPECT_EQ(Read(second, value), 1);
    EXPECT_EQ(value.ushortValue, 77);
    EXPECT_EQ(driver.status.code, ST_OK);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(StationHealthTest, DemoteAfterOneCostsOneTimeOutPerScanOfABlock) {
    Reopen("1", "500");
    slave.silent = true;
    const TagAddress tags[] = {Tag("4x1", DT_USHORT), Tag("4x2", DT_USHORT), Tag("4x3", DT_USHORT),
                               Tag("4x4", DT_USHORT)};
    TagValue value{};
    for (const auto& tag : tags) EXPECT_EQ(Read(tag, value, 9), 1);
    for (int scan = 0; scan < 3; ++scan) {
        const DWORD start = fake.Now();
        for (const auto& tag : tags) EXPECT_EQ(Read(tag, value, 9), 0);
        // One request for four registers from register 0 of station 9. It fails for the first tag
        // and demotes the station, so the other three tags are refused without traffic.
        EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 4, 9))) << "scan " << scan;
        // Without demotion the four tags would cost four time-outs.
        EXPECT_LT(fake.Now() - start, 2 * settings.timeoutMs);
        // Longer than the 500 ms demotion, so the next scan starts with a probe.
        fake.Advance(600);
    }
    EXPECT_EQ(Health(9).timeouts, 3u);
}

TEST(DemotionSettings, NumbersOrTheDefault) {
    // A null pointer stands for an unset variable. Zero is a valid number, so "0" gives a period
    // of 0 and not the default. 4294967295 is the largest value accepted; one more, a sign, a
    // leading space, a suffix or a hex prefix gives the default, which for `after` is 0.
    struct Case {
        const char* after;
        const char* forMs;
        std::uint32_t expectedAfter;
        std::uint32_t expectedForMs;
    } cases[] = {
        {nullptr, nullptr, 0, DemotionSettings::kDefaultForMs},
        {"3", "250", 3, 250},
        {"0", "0", 0, 0},
        {"4294967295", "4294967295", 4294967295u, 4294967295u},
        {"4294967296", "-1", 0, DemotionSettings::kDefaultForMs},
        {" 2", "2s", 0, DemotionSettings::kDefaultForMs},
        {"two", "0x10", 0, DemotionSettings::kDefaultForMs},
    };
    for (const auto& c : cases) {
        ScopedVariable after("TORVANE_DEMOTE_AFTER", c.after);
        ScopedVariable forMs("TORVANE_DEMOTE_FOR_MS", c.forMs);
        const DemotionSettings demotion = ReadDemotionSettings(0);
        EXPECT_EQ(demotion.after, c.expectedAfter) << (c.after ? c.after : "unset");
        EXPECT_EQ(demotion.forMs, c.expectedForMs) << (c.forMs ? c.forMs : "unset");
    }
}

}  // namespace
