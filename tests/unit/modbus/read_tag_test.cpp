/*
 * Runs the driver's ReadTag against a simulated slave on a fake line and checks the result, the
 * status, the value, the frames sent and the caches behind them. The first read of a tag only
 * registers its address and answers zero; a later read polls a block covering the registered
 * neighbours, which then take their values from the cache. A cached value serves one read, so
 * reading the same tag again polls again. Tests therefore begin with registering reads, and Sent
 * hands over the frames since its last call, which makes the order of reads and Sent calls matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/modbus/line_fixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class ReadTagTest : public DriverOnLine {};

TEST_F(ReadTagTest, FirstReadRegistersAndAnswersZeroWithoutTraffic) {
    // A value on the slave that must not show up: the first read answers 0 because it does not ask
    // the device.
    slave.holding[0] = 0x1234;
    TagValue value{};
    // Nonzero values and a failed status are set beforehand, so the zeros and ST_OK checked below
    // must have been written by the read.
    value.shortValue = value.bcdValue = 77;
    value.ushortValue = 77;
    driver.status.Set(ST_READ_FAILED);
    EXPECT_EQ(Read(Tag("4x1", DT_USHORT), value), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
    EXPECT_EQ(value.shortValue, 0);
    EXPECT_EQ(value.ushortValue, 0);
    EXPECT_EQ(value.bcdValue, 0);
    EXPECT_THAT(Sent(), IsEmpty());
    PollCache* cache = driver.holdingWordCaches.Find(1);
    ASSERT_NE(cache, nullptr);
    // Cache entries are keyed by the zero-based address: 4x1 is entry 0.
    EXPECT_EQ(cache->Entries().count(0), 1u);
    EXPECT_EQ(driver.holdingDwordCaches.Find(1), nullptr);
}

TEST_F(ReadTagTest, OneRequestPerBlockPerScan) {
    const TagAddress first = Tag("4x1", DT_USHORT);
    const TagAddress second = Tag("4x2", DT_USHORT);
    TagValue value{};
    // Both tags have to be registered before the first poll; otherwise the block would not yet
    // cover 4x2.
    EXPECT_EQ(Read(first, value), 1);
    EXPECT_EQ(Read(second, value), 1);
    EXPECT_THAT(Sent(), IsEmpty());
    for (std::uint16_t scan = 2; scan <= 3; ++scan) {
        // The registers change with every scan, so a value kept from the scan before would be
        // noticed: scan 2 expects 102 and 202, scan 3 expects 103 and 203.
        slave.holding[0] = 100 + scan;
        slave.holding[1] = 200 + scan;
        EXPECT_EQ(Read(first, value), 1);
        EXPECT_EQ(value.ushortValue, 100 + scan);
        EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 2)));
        // Served by the poll the first tag has just made, with no request of its own.
        EXPECT_EQ(Read(second, value), 1);
        EXPECT_EQ(value.ushortValue, 200 + scan);
        EXPECT_EQ(driver.status.code, ST_OK);
        EXPECT_THAT(Sent(), IsEmpty()) << "scan " << scan;
    }
}

TEST_F(ReadTagTest, LoneLongPollsTwoRegistersLowWordFirst) {
    // 4x10 is zero-based address 9. The low word lies in the lower register, so 0x5678 at 9 and
    // 0x1234 at 10 read as 0x12345678.
    slave.holding[9] = 0x5678;
    slave.holding[10] = 0x1234;
    const TagAddress tag = Tag("4x10", DT_LONG);
    TagValue value{};
    EXPECT_EQ(Read(tag, value), 1);
    EXPECT_EQ(Read(tag, value), 1);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 9, 2)));
    EXPECT_EQ(value.longValue, 0x12345678u);
    EXPECT_EQ(driver.holdingWordCaches.Find(1), nullptr);  // the poll makes no word cache
}

TEST_F(ReadTagTest, TagWithLengthPollsItsOwnRange) {
    TagValue value{};
    const TagAddress array = Tag("4x100,10", DT_SHORT);
    // Registers a neighbour whose block could reach register 99. The array must still poll from
    // its own first address with its own length.
    EXPECT_EQ(Read(Tag("4x95", DT_SHORT), value), 1);  // a block from 94 on
    EXPECT_EQ(Read(array, value), 1);
    slave.holding[99] = 0xFFFE;
    EXPECT_EQ(Read(array, value), 1);
    EXPECT_EQ(value.shortValue, -2);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 99, 10)));

    // The low word 0x0000 comes first, then the high word 0x3F80: together 0x3F800000, the bit
    // pattern of 1.0f.
    slave.input[4] = 0x0000;
    slave.input[5] = 0x3F80;
    const TagAddress floats = Tag("3x5,4", DT_FLOAT);
    EXPECT_EQ(Read(floats, value), 1);
    EXPECT_EQ(Read(floats, value), 1);
    // The length 4 counts starting registers, not separate floats: pairs starting at 4, 5, 6 and 7
    // reach up to register 8, so five registers are requested.
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(4, 4, 5)));
    EXPECT_EQ(value.floatValue, 1.0f);
    EXPECT_EQ(value.longValue, 0x3F800000u);
}

TEST_F(ReadTagTest, CoilArrayStoresOnlyItsQuantity) {
    // Sets more coils than the array asks for. Ten coils arrive in two bytes, whose last six bits
    // are fill bits and must not be stored as coils 10 to 15.
    for (std::size_t i = 0; i < 16; ++i) slave.coils[i] = 1;
    const TagAddress array = Tag("0x1,10", DT_BIT);
    const TagAddress inRange = Tag("0x10", DT_BIT);
    const TagAddress fillBit = Tag("0x11", DT_BIT);
    TagValue value{};
    // Registers all three tags before anything is polled.
    for (const TagAddress& tag : {array, inRange, fillBit}) EXPECT_EQ(Read(tag, value), 1);
    EXPECT_EQ(Read(array, value), 1);
    EXPECT_EQ(value.bitValue, 1);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(1, 0, 10)));
    EXPECT_EQ(Read(inRange, value), 1);  // item 9 came with the poll
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_EQ(Read(fillBit, value), 1);  // item 10 was a fill bit: it polls its own block
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ReadTagTest, DiscreteInputsUseFunctionTwo) {
    slave.inputs[3] = 1;
    const TagAddress tag = Tag("1x4", DT_BIT);
    TagValue value{};
    EXPECT_EQ(Read(tag, value), 1);
    EXPECT_EQ(Read(tag, value), 1);
    EXPECT_EQ(value.bitValue, 1);
    // 1x4 is input 3, and a lone bit asks for exactly one item.
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(2, 3, 1)));
}

TEST_F(ReadTagTest, DamagedReplyStoresNothing) {
    const TagAddress first = Tag("4x1", DT_USHORT);
    const TagAddress second = Tag("4x2", DT_USHORT);
    TagValue value{};
    Read(first, value);
    Read(second, value);
    // The queued reply is used up by the next request; the one after that is answered by the slave
    // again.
    fake.QueueReply({0x01, 0x03, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00});  // bad CRC
    value.ushortValue = 42;
    EXPECT_EQ(Read(first, value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(value.ushortValue, 42);
    slave.holding[0] = 7;
    EXPECT_EQ(Read(second, value), 1);  // not stored: polls again
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 2), ReadFrame(3, 0, 2)));
}

// A reply whose byte count is not what the request asks for answers another request: nothing
// of it is stored.
TEST_F(ReadTagTest, ReplyOfAnotherByteCountIsRefused) {
    TagValue value{};
    // Three registered words make a block of three registers, whose reply must carry byte count 6.
    for (const char* text : {"4x1", "4x2", "4x3"}) Read(Tag(text, DT_USHORT), value);
    fake.QueueReply(WithCrc({0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B}));  // two of three
    EXPECT_EQ(Read(Tag("4x3", DT_USHORT), value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    slave.holding[0] = 12;
    // Had the two registers of the refused reply been stored, this read would give 10 from the
    // cache without a request. The 12 and the second frame show that it polled.
    EXPECT_EQ(Read(Tag("4x1", DT_USHORT), value), 1);
    EXPECT_EQ(value.ushortValue, 12);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 3), ReadFrame(3, 0, 3)));
}

TEST_F(ReadTagTest, FailedTransactionsReportReadFailed) {
    const TagAddress tag = Tag("4x1", DT_USHORT);
    TagValue value{};
    Read(tag, value);
    // Three failures in turn: no reply at all, an exception reply, and a closed device.
    slave.silent = true;
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);  // the transaction itself left ST_WRITE_FAILED
    fake.QueueReply(WithCrc({0x01, 0x83, 0x02}));
    slave.silent = false;
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    driver.CloseDevice(0);
    EXPECT_EQ(Read(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    // The silent slave and the exception cost one request each; the read on the closed device
    // sends none.
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(ReadTagTest, WordPollRefreshesPairsOnlyWhereTheStationHasThem) {
    slave.holding[0] = 0x0001;
    slave.holding[1] = 0x0002;
    TagValue value{};
    const TagAddress low = Tag("4x1", DT_USHORT);
    const TagAddress high = Tag("4x2", DT_USHORT);
    Read(low, value);
    Read(high, value);
    // Polls both words, but no long tag has been registered, so no cache of pairs may come into
    // being.
    EXPECT_EQ(Read(low, value), 1);
    EXPECT_EQ(driver.holdingDwordCaches.Find(1), nullptr);

    const TagAddress pair = Tag("4x1", DT_LONG);
    EXPECT_EQ(Read(pair, value), 1);  // registers the pair at 0
    // Discards the frame of the word poll above, so that the next count covers one read only.
    Sent();
    EXPECT_EQ(Read(low, value), 1);  // polls 0..1 (4x2 is still valid, 4x1 was used up)
    EXPECT_EQ(Sent().size(), 1u);
    // Clears the value so that the expected number can only come from the read. Register 0 is the
    // low word and register 1 the high word: 0x00020001.
    value.longValue = 0;
    EXPECT_EQ(Read(pair, value), 1);
    EXPECT_EQ(value.longValue, 0x00020001u);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(ReadTagTest, LongPollRefreshesWordsOfTheSameRegisters) {
    slave.holding[4] = 0x1111;
    slave.holding[5] = 0x2222;
    TagValue value{};
    const TagAddress pair = Tag("4x5", DT_LONG);
    // 4x6 is register 5, the high word of the long at 4x5, so polling registers 4 and 5 brings a
    // fresh value for both tags.
    const TagAddress word = Tag("4x6", DT_USHORT);
    Read(pair, value);
    Read(word, value);
    EXPECT_EQ(Read(pair, value), 1);
    EXPECT_EQ(value.longValue, 0x22221111u);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 4, 2)));
    EXPECT_EQ(Read(word, value), 1);
    EXPECT_EQ(value.ushortValue, 0x2222);
    EXPECT_THAT(Sent(), IsEmpty());
}

// Records that would be a fault (no request for the area and type, an address below 1, a
// negative length): refused before any cache or line is touched.
struct BadTag {
    std::int16_t area;
    std::int32_t address;
    std::int16_t length;
    std::int16_t dataType;
};

class ReadTagRefusalTest : public DriverOnLine, public testing::WithParamInterface<BadTag> {};

TEST_P(ReadTagRefusalTest, NothingSentNothingCached) {
    const BadTag& bad = GetParam();
    TagAddress tag = Record(bad.area, bad.address, bad.length, bad.dataType);
    TagValue value{};
    value.bitValue = 9;
    const std::int32_t station = 1;
    // Reads twice because an accepted tag would be registered by the first read and polled by the
    // second. A refusal must hold both times.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(driver.ReadTag(&station, &tag, &value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    EXPECT_EQ(value.bitValue, 9);
    EXPECT_THAT(Sent(), IsEmpty());
    // Even an empty cache for station 1 would count as a failure: the record has to be checked
    // before a cache is created for the station.
    for (StationCaches* holder :
         {&driver.coilCaches, &driver.inputCaches, &driver.inputWordCaches,
          &driver.holdingWordCaches, &driver.inputDwordCaches, &driver.holdingDwordCaches})
        EXPECT_EQ(holder->Find(1), nullptr);
}

// The rows cover register areas with a type they cannot deliver, area numbers outside the four
// known ones, addresses below 1 and negative lengths. INT32_MIN is the sharpest address:
// subtracting 1 from it overflows a signed 32-bit integer, so the range check has to come before
// the conversion to zero-based.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTagRefusalTest,
                         testing::Values(BadTag{2, 1, 0, DT_BIT}, BadTag{3, 1, 0, 64},
                                         BadTag{3, 1, 0, 0}, BadTag{-1, 1, 0, DT_BIT},
                                         BadTag{4, 1, 0, DT_SHORT}, BadTag{0x7FFF, 1, 0, DT_BIT},
                                         BadTag{0, 0, 0, DT_BIT}, BadTag{3, -1, 0, DT_SHORT},
                                         BadTag{3, INT32_MIN, 0, DT_SHORT},
                                         BadTag{3, 1, -1, DT_SHORT},
                                         BadTag{1, 1, INT16_MIN, DT_BIT}));

// Records beyond what ParseTagAddress produces that still make a request: first address and
// quantity are the low 16 bits of address - 1 and of the length (+1 for 32-bit types), sent
// as they are; the device's answer decides.
struct WideTag {
    std::int16_t area;
    std::int32_t address;
    std::int16_t length;
    std::int16_t dataType;
    std::uint16_t first;
    std::uint16_t quantity;
    std::int32_t result;  // of the read that polls
};

class ReadTagWideRecordTest : public DriverOnLine, public testing::WithParamInterface<WideTag> {};

TEST_P(ReadTagWideRecordTest, SendsTheDescribedRequest) {
    const WideTag& wide = GetParam();
    const TagAddress tag = Record(wide.area, wide.address, wide.length, wide.dataType);
    slave.holding[0] = slave.input[0] = 0x1234;
    TagValue value{};
    // Succeeds even where the device will refuse the request, since nothing is sent yet; a refusal
    // shows only in the read after it.
    EXPECT_EQ(Read(tag, value), 1);  // registers the address
    EXPECT_EQ(Read(tag, value), wide.result);
    EXPECT_EQ(driver.status.code, wide.result ? ST_OK : ST_READ_FAILED);
    const std::uint8_t function = wide.area == AREA_COILS        ? 1
                                  : wide.area == AREA_INPUTS     ? 2
                                  : wide.area == AREA_INPUT_REGS ? 4
                                                                 : 3;
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(function, wide.first, wide.quantity)));
}

// Worked rows: 65530 - 1 is 0xFFF9, sent with the full quantity 10 although the range runs past
// the last address. INT32_MAX - 1 is 0x7FFFFFFE, whose low half is 0xFFFE. Length 0 asks for one
// register, or two for a 32-bit type; length 32 of DT_LONG asks for 33, and INT16_MAX gives
// 0x8000, which fits only because the quantity is unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTagWideRecordTest,
    testing::Values(
        // The device refuses what lies beyond its last register: no shortened request.
        WideTag{3, 65530, 10, DT_SHORT, 0xFFF9, 10, 0},
        WideTag{3, 65530, 32, DT_SHORT, 0xFFF9, 32, 0},
        WideTag{3, 65534, 32, DT_LONG, 0xFFFD, 33, 0}, WideTag{2, 65534, 0, DT_LONG, 0xFFFD, 2, 0},
        WideTag{3, 65535, 0, DT_SHORT, 0xFFFE, 1, 0}, WideTag{3, 65536, 0, DT_LONG, 0xFFFF, 2, 0},
        WideTag{3, INT32_MAX, 0, DT_SHORT, 0xFFFE, 1, 0},
        // 65537 - 1 is 0x10000: its low 16 bits ask for register 0, which answers.
        WideTag{3, 65537, 0, DT_USHORT, 0, 1, 1},
        // Lengths beyond the parser's 32 registers and 128 bits.
        WideTag{3, 1, 40, DT_SHORT, 0, 40, 1}, WideTag{2, 1, 40, DT_LONG, 0, 41, 1},
        WideTag{0, 1, 200, DT_BIT, 0, 200, 1}, WideTag{1, 1, INT16_MAX, DT_BIT, 0, 0x7FFF, 0},
        WideTag{3, 1, INT16_MAX, DT_LONG, 0, 0x8000, 0}));

TEST_F(ReadTagTest, NullPointersAreRefused) {
    TagAddress tag = Tag("4x1", DT_SHORT);
    TagValue value{};
    const std::int32_t station = 1;
    EXPECT_EQ(driver.ReadTag(nullptr, &tag, &value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    // Puts the status back to ST_OK, so that each null pointer has to report the failure itself.
    driver.status.Set(ST_OK);
    EXPECT_EQ(driver.ReadTag(&station, nullptr, &value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    driver.status.Set(ST_OK);
    EXPECT_EQ(driver.ReadTag(&station, &tag, nullptr), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
}

TEST_F(ReadTagTest, StationsHaveTheirOwnCachesAndFrames) {
    FakeSlave other(17);
    other.holding[0] = 0x0017;
    // Routes each frame by its first byte, the station number. The lambda holds the second slave
    // by reference, so reads must not outlive this test body.
    fake.SetResponder([&](const ByteBuffer& frame) {
        return frame[0] == 17 ? other.Answer(frame) : slave.Answer(frame);
    });
    slave.holding[0] = 0x0001;
    const TagAddress tag = Tag("4x1", DT_USHORT);
    TagValue value{};
    Read(tag, value, 1);
    Read(tag, value, 17);
    // Both stations have registered the same address. This poll must fill only the cache of
    // station 17, which is why station 1 still sends a request of its own below.
    EXPECT_EQ(Read(tag, value, 17), 1);
    EXPECT_EQ(value.ushortValue, 0x17);
    EXPECT_EQ(Read(tag, value, 1), 1);
    EXPECT_EQ(value.ushortValue, 1);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 1, 17), ReadFrame(3, 0, 1, 1)));
}

}  // namespace
