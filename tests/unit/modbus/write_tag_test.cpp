/*
 * Drives tag writes through a driver to a simulated slave and follows each one from the frame
 * sent, through the slave's memory, to the status and the reads that come after. Sent() hands over
 * the frames since its last call, so calling it between steps shows the traffic of one step alone.
 * A confirmed coil, BCD or short write answers the next read from the cache, while an unconfirmed
 * register write leaves the device to be asked again. Refused writes send nothing. Tag numbers
 * count from 1 and wire addresses from 0, so 4x2 goes out as address 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/modbus/line_fixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class WriteTagTest : public DriverOnLine {
protected:
    // The other members stay zero through the empty initializer, so only the bit can influence the
    // frame.
    TagValue Bit(std::int32_t bit) {
        TagValue value{};
        value.bitValue = bit;
        return value;
    }
};

// The status starts as a failure, so ST_OK has to come from the write itself. The written value is
// good for one read: the first Read causes no traffic, the second one polls the slave.
TEST_F(WriteTagTest, CoilOnIsServedOnceFromTheCache) {
    const TagAddress coil = Tag("0x1", DT_BIT);
    driver.status.Set(ST_READ_FAILED);
    EXPECT_EQ(Write(coil, Bit(1)), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
    EXPECT_THAT(Sent(), ElementsAre(ByteBuffer{0x01, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x8C, 0x3A}));
    EXPECT_EQ(slave.coils[0], 1);
    TagValue value{};
    EXPECT_EQ(Read(coil, value), 1);
    EXPECT_EQ(value.bitValue, 1);
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_EQ(Read(coil, value), 1);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(1, 0, 1)));
}

// Only 1 switches a coil on; 2 goes out as 0x0000 and clears the slave's coil. The cache keeps
// what the host wrote, not what went over the line, so the read gives 2 and not 0.
TEST_F(WriteTagTest, CoilValueOtherThanOneSendsOffAndCachesTheHostValue) {
    const TagAddress coil = Tag("0x1", DT_BIT);
    slave.coils[0] = 1;
    EXPECT_EQ(Write(coil, Bit(2)), 1);
    EXPECT_THAT(Sent(), ElementsAre(ByteBuffer{0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0xCD, 0xCA}));
    EXPECT_EQ(slave.coils[0], 0);
    TagValue value{};
    EXPECT_EQ(Read(coil, value), 1);
    EXPECT_EQ(value.bitValue, 2);
}

// BCD puts one decimal digit in each nibble, so 1234 travels as 0x1234 and not as 0x04D2.
TEST_F(WriteTagTest, SixteenBitValuesUseFunctionSix) {
    const TagAddress bcd = Tag("4x2", DT_BCD);
    TagValue value{};
    value.bcdValue = 1234;
    EXPECT_EQ(Write(bcd, value), 1);
    EXPECT_THAT(Sent(), ElementsAre(ByteBuffer{0x01, 0x06, 0x00, 0x01, 0x12, 0x34, 0xD5, 0x7D}));
    TagValue read{};
    EXPECT_EQ(Read(bcd, read), 1);
    EXPECT_EQ(read.bcdValue, 1234);

    // -5 in 16 bits is 65536 - 5 = 65531, or 0xFFFB. The read has to deliver it both signed and
    // unsigned.
    const TagAddress shortTag = Tag("4x3", DT_SHORT);
    value.shortValue = -5;
    EXPECT_EQ(Write(shortTag, value), 1);
    EXPECT_EQ(slave.holding[2], 0xFFFB);
    EXPECT_EQ(Read(shortTag, read), 1);
    EXPECT_EQ(read.shortValue, -5);
    EXPECT_EQ(read.ushortValue, 65531);

    const TagAddress ushortTag = Tag("4x4", DT_USHORT);
    value.ushortValue = 0xBEEF;
    EXPECT_EQ(Write(ushortTag, value), 1);
    EXPECT_EQ(slave.holding[3], 0xBEEF);
    EXPECT_EQ(Sent().size(), 2u);  // the reads were served from the cache
}

// The two directions use opposite word orders. Writing 0x12345678 puts 0x1234 in the first
// register and 0x5678 in the second; reading takes the first register as the low word and gives
// 0x56781234. The two reads together cost one request for two registers.
TEST_F(WriteTagTest, LongIsWrittenHighWordFirstAndReadBackExchanged) {
    const TagAddress tag = Tag("4x2", DT_LONG);
    TagValue value{};
    value.longValue = 0x12345678;
    EXPECT_EQ(Write(tag, value), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
    EXPECT_THAT(Sent(), ElementsAre(ByteBuffer{0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x12, 0x34,
                                               0x56, 0x78, 0x49, 0x57}));
    EXPECT_EQ(slave.holding[1], 0x1234);
    EXPECT_EQ(slave.holding[2], 0x5678);
    EXPECT_EQ(driver.holdingDwordCaches.Find(1), nullptr);  // the pair caches are not written
    TagValue read{};
    EXPECT_EQ(Read(tag, read), 1);  // registers the pair
    EXPECT_EQ(Read(tag, read), 1);
    EXPECT_EQ(read.longValue, 0x56781234u);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 1, 2)));
}

// 1.0f has the bit pattern 0x3F800000, so with the high word first 4x5 receives 0x3F80 and 4x6
// receives zero.
TEST_F(WriteTagTest, FloatBitsGoUnconverted) {
    TagValue value{};
    value.floatValue = 1.0f;
    EXPECT_EQ(Write(Tag("4x5", DT_FLOAT), value), 1);
    EXPECT_EQ(slave.holding[4], 0x3F80);
    EXPECT_EQ(slave.holding[5], 0x0000);
}

// The length 10 has no effect on the write: 4x100 becomes wire address 99 (0x63) in a
// single-register request, and the neighbour at index 100 stays 0.
TEST_F(WriteTagTest, TagWithLengthWritesItsFirstItemOnly) {
    TagValue value{};
    value.ushortValue = 5;
    EXPECT_EQ(Write(Tag("4x100,10", DT_USHORT), value), 1);
    EXPECT_THAT(Sent(), ElementsAre(WithCrc({0x01, 0x06, 0x00, 0x63, 0x00, 0x05})));
    EXPECT_EQ(slave.holding[99], 5);
    EXPECT_EQ(slave.holding[100], 0);
}

// The two leading bytes do not belong to the echo, so the driver has to find the eight-byte echo
// behind them instead of comparing from the first byte received.
TEST_F(WriteTagTest, EchoAfterStrayBytesConfirms) {
    fake.QueueReply({0x00, 0xFF, 0x01, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x8C, 0x3A});
    EXPECT_EQ(Write(Tag("0x1", DT_BIT), Bit(1)), 1);
    EXPECT_EQ(driver.status.code, ST_OK);
}

// A write the device does not confirm fails, and the next read asks the device.
class UnconfirmedWriteTest : public DriverOnLine,
                             public testing::WithParamInterface<const char*> {};

// The register holds 0x0444 while the write carries 0x0555, so reading 0x0444 afterwards proves
// that the failed value was not served from the cache.
TEST_P(UnconfirmedWriteTest, FailsAndTheNextReadPolls) {
    const std::string how = GetParam();
    const TagAddress tag = Tag("4x1", DT_USHORT);
    slave.holding[0] = 0x0444;
    TagValue value{};
    value.ushortValue = 0x0555;
    if (how == "silent") slave.silent = true;
    // 0x86 is function 6 with the top bit set, the form of a Modbus exception reply.
    if (how == "exception") fake.QueueReply(WithCrc({0x01, 0x86, 0x04}));
    // The echo is right up to its last two bytes, where the checksum is replaced by zeros.
    if (how == "damaged") fake.QueueReply({0x01, 0x06, 0x00, 0x00, 0x05, 0x55, 0x00, 0x00});
    // The checksum is valid but the echoed value is not the one sent, so a well-formed reply alone
    // must not count as confirmation.
    if (how == "other value") fake.QueueReply(WithCrc({0x01, 0x06, 0x00, 0x00, 0x04, 0x44}));
    if (how == "closed") driver.CloseDevice(0);
    EXPECT_EQ(Write(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    PollCache* cache = driver.holdingWordCaches.Find(1);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Entries().count(0), 1u);  // registered, not valid

    // Without a reopened port the read below could not reach the slave.
    if (how == "closed") driver.OpenDevice(&config);
    slave.silent = false;
    // Drops the frames of the failed write, so that the last check sees the poll alone.
    Sent();
    TagValue read{};
    EXPECT_EQ(Read(tag, read), 1);
    EXPECT_EQ(read.ushortValue, 0x0444);
    EXPECT_THAT(Sent(), ElementsAre(ReadFrame(3, 0, 1)));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnconfirmedWriteTest,
                         testing::Values("silent", "exception", "damaged", "other value",
                                         "closed"));

TEST_F(WriteTagTest, UnconfirmedCoilAndLongFailToo) {
    slave.silent = true;
    EXPECT_EQ(Write(Tag("0x3", DT_BIT), Bit(1)), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    TagValue value{};
    value.longValue = 1;
    // Clears the failure left by the coil write, so the long write has to report its own.
    driver.status.Set(ST_OK);
    EXPECT_EQ(Write(Tag("4x3", DT_LONG), value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    // Function 16 is answered by its first six bytes, not by an echo of the request.
    slave.silent = false;
    // Plays the last request back in full, which would confirm a function 5 or 6 write but not
    // this one.
    fake.QueueReply(fake.Frames().back());
    EXPECT_EQ(Write(Tag("4x3", DT_LONG), value), 0);
}

// One area, address and type that WriteTag must turn down. Record() takes the numbers directly, so
// values that no tag text needs to express can be tried.
struct BadWrite {
    std::int16_t area;
    std::int32_t address;
    std::int16_t dataType;
};

class WriteTagRefusalTest : public DriverOnLine, public testing::WithParamInterface<BadWrite> {};

// A refusal must come before any cache is touched: station 1 has no entry in any of the six
// holders, whereas an unconfirmed register write does leave one.
TEST_P(WriteTagRefusalTest, NothingSentNothingCached) {
    const BadWrite& bad = GetParam();
    const TagAddress tag = Record(bad.area, bad.address, 0, bad.dataType);
    TagValue value{};
    value.bitValue = 1;
    EXPECT_EQ(Write(tag, value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    EXPECT_THAT(Sent(), IsEmpty());
    for (StationCaches* holder :
         {&driver.coilCaches, &driver.inputCaches, &driver.inputWordCaches,
          &driver.holdingWordCaches, &driver.inputDwordCaches, &driver.holdingDwordCaches})
        EXPECT_EQ(holder->Find(1), nullptr);
}

// The cases cover the two input areas, types that do not fit their area, areas outside the known
// ones and addresses below 1. INT32_MIN matters because subtracting 1 from it would overflow, so
// the address has to be rejected before the subtraction.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTagRefusalTest,
    testing::Values(BadWrite{AREA_INPUTS, 1, DT_BIT}, BadWrite{AREA_INPUT_REGS, 1, DT_SHORT},
                    BadWrite{AREA_INPUT_REGS, 1, DT_LONG}, BadWrite{AREA_COILS, 1, DT_LONG},
                    BadWrite{AREA_COILS, 1, DT_SHORT}, BadWrite{AREA_HOLDING_REGS, 1, DT_BIT},
                    BadWrite{AREA_HOLDING_REGS, 1, 2}, BadWrite{AREA_HOLDING_REGS, 1, 64},
                    BadWrite{4, 1, DT_SHORT}, BadWrite{-1, 1, DT_BIT},
                    BadWrite{AREA_COILS, 0, DT_BIT}, BadWrite{AREA_HOLDING_REGS, -1, DT_SHORT},
                    BadWrite{AREA_HOLDING_REGS, INT32_MIN, DT_LONG}));

// Addresses beyond what ParseTagAddress produces: the frame carries the low 16 bits of
// address - 1, and the device's answer decides the result.
struct WideWrite {
    std::int16_t area;
    std::int32_t address;
    std::int16_t dataType;
    // Low 16 bits of address - 1: 65537 gives 65536, which wraps to 0, and INT32_MAX gives
    // 0x7FFFFFFE, which leaves 0xFFFE.
    std::uint16_t wireAddress;
    // Return value of WriteTag, 1 when the slave confirms the wrapped address and 0 when it does
    // not.
    std::int32_t result;
};

class WriteTagWideRecordTest : public DriverOnLine,
                               public testing::WithParamInterface<WideWrite> {};

// The value is filled for each type in the cases, and the tag's type picks the member that is
// sent. The request must appear on the line even where the result is 0.
TEST_P(WriteTagWideRecordTest, SendsTheDescribedRequest) {
    const WideWrite& wide = GetParam();
    const TagAddress tag = Record(wide.area, wide.address, -1, wide.dataType);  // length unread
    TagValue value{};
    value.bitValue = 1;
    value.shortValue = 7;
    value.longValue = 7;
    EXPECT_EQ(Write(tag, value), wide.result);
    EXPECT_EQ(driver.status.code, wide.result ? ST_OK : ST_WRITE_FAILED);
    const std::uint16_t a = wide.wireAddress;
    modbus::Frame frame =
        wide.area == AREA_COILS    ? modbus::SingleWriteRequest(1, modbus::kWriteCoil, a, 0xFF00)
        : wide.dataType == DT_LONG ? modbus::DoubleWriteRequest(1, a, 7)
                                   : modbus::SingleWriteRequest(1, modbus::kWriteRegister, a, 7);
    EXPECT_THAT(Sent(), ElementsAre(ByteBuffer(frame.View().begin(), frame.View().end())));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteTagWideRecordTest,
                         testing::Values(WideWrite{AREA_HOLDING_REGS, 65535, DT_SHORT, 0xFFFE, 0},
                                         WideWrite{AREA_HOLDING_REGS, 65536, DT_LONG, 0xFFFF, 0},
                                         WideWrite{AREA_HOLDING_REGS, INT32_MAX, DT_SHORT, 0xFFFE,
                                                   0},
                                         WideWrite{AREA_COILS, 65537, DT_BIT, 0, 1},
                                         WideWrite{AREA_HOLDING_REGS, 65537, DT_SHORT, 0, 1}));

// One pointer is null in each call. Resetting the status in between makes each call set
// ST_WRITE_FAILED by itself.
TEST_F(WriteTagTest, NullPointersAreRefused) {
    TagAddress tag = Tag("4x1", DT_SHORT);
    TagValue value{};
    const std::int32_t station = 1;
    EXPECT_EQ(driver.WriteTag(nullptr, &tag, &value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    driver.status.Set(ST_OK);
    EXPECT_EQ(driver.WriteTag(&station, nullptr, &value), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    driver.status.Set(ST_OK);
    EXPECT_EQ(driver.WriteTag(&station, &tag, nullptr), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    EXPECT_THAT(Sent(), IsEmpty());
}

}  // namespace
