/*
 * Checks the Modbus RTU frame code on plain byte vectors, without a driver object or a serial
 * line: building requests, finding a read reply among received bytes, unpacking its data,
 * confirming writes and counting the bytes a reply still lacks. Of turns a built frame into a
 * vector that matchers can compare, WithCrc completes hand-written frames and Cat joins frames
 * with stray bytes. WithCrc relies on the driver's own CRC routine, so literal frames and a check
 * value pin that routine separately. kReply is the valid reply that many of the cases are
 * assembled from.
 */
#include "modbus/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "modbus/modbus_rtu_driver.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes, so the result outlives a temporary frame passed in, as in
// Of(modbus::ReadRequest(...)).
Bytes Of(const modbus::Frame& frame) { return {frame.View().begin(), frame.View().end()}; }

// The bytes with their CRC appended, low byte first.
Bytes WithCrc(Bytes bytes) {
    const std::uint32_t crc =
        ModbusRtuDriver::Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // Each cast keeps the low eight bits of what it is given: a CRC of 0x3A8C is appended as 8C,
    // then 3A.
    bytes.push_back(static_cast<std::uint8_t>(crc));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

TEST(Crc16, CheckValueAndEmptyInput) {
    const char* text = "123456789";
    // 0x4B37 is the published check value of CRC-16/MODBUS for these nine digits. The length is
    // passed as 9, so the terminating zero is not counted.
    EXPECT_EQ(ModbusRtuDriver::Crc16(reinterpret_cast<const std::uint8_t*>(text), 9), 0x4B37u);
    // With length 0 the result is the start value 0xFFFF, and the null pointer must not be read.
    EXPECT_EQ(ModbusRtuDriver::Crc16(nullptr, 0), 0xFFFFu);
}

TEST(RequestFrames, ByteForByte) {
    // Literal bytes, CRC included, so an error in Crc16 cannot cancel itself out here as it could
    // with WithCrc. Addresses go out zero-based as passed, high byte first: 19 becomes 00 13 and
    // the quantity 37 becomes 00 25.
    EXPECT_THAT(Of(modbus::ReadRequest(1, modbus::kReadHoldingRegisters, 0, 10)),
                ElementsAre(0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD));
    EXPECT_THAT(Of(modbus::ReadRequest(17, modbus::kReadCoils, 19, 37)),
                ElementsAre(0x11, 0x01, 0x00, 0x13, 0x00, 0x25, 0x0E, 0x84));
    EXPECT_THAT(Of(modbus::SingleWriteRequest(1, modbus::kWriteCoil, 0, modbus::kCoilOn)),
                ElementsAre(0x01, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x8C, 0x3A));
    EXPECT_THAT(Of(modbus::SingleWriteRequest(1, modbus::kWriteCoil, 0, 0)),
                ElementsAre(0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0xCD, 0xCA));
    EXPECT_THAT(Of(modbus::SingleWriteRequest(1, modbus::kWriteRegister, 1, 0x1234)),
                ElementsAre(0x01, 0x06, 0x00, 0x01, 0x12, 0x34, 0xD5, 0x7D));
    // The high half of the value goes into the first register: 12 34 to register 1, 56 78 to
    // register 2. FormPairs takes the first register as the low half, so a value sent this way
    // reads back there with its halves exchanged.
    EXPECT_THAT(
        Of(modbus::DoubleWriteRequest(1, 1, 0x12345678)),
        ElementsAre(0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78, 0x49, 0x57));
    // Functions 2 and 4 and the 16-bit fields at their ends.
    EXPECT_EQ(Of(modbus::ReadRequest(254, modbus::kReadInputs, 0xFFFE, 0xFFFF)),
              WithCrc({0xFE, 0x02, 0xFF, 0xFE, 0xFF, 0xFF}));
    EXPECT_EQ(Of(modbus::ReadRequest(2, modbus::kReadInputRegisters, 0x0102, 1)),
              WithCrc({0x02, 0x04, 0x01, 0x02, 0x00, 0x01}));
}

// One received byte run and what the scan must make of it. The data field is compared only when
// usable is true, so refused cases leave it empty.
struct ScanCase {
    const char* name;
    Bytes received;
    bool usable;
    Bytes data;
};

class ReplyScanTest : public testing::TestWithParam<ScanCase> {};

// The request asks for two registers: only a reply with byte count 4 answers it.
TEST_P(ReplyScanTest, FindsTheFirstAnsweringFrame) {
    const ScanCase& c = GetParam();
    // Copy into a buffer of exactly the received size, so a read beyond it is caught by ASan.
    const auto received = std::make_unique<std::uint8_t[]>(c.received.size());
    std::copy(c.received.begin(), c.received.end(), received.get());
    std::span<const std::uint8_t> data;
    // Station 1, function 3 and byte count 4 are fixed for the whole suite; the cases vary only
    // the received bytes. On success data is a view of the payload without header and CRC.
    EXPECT_EQ(modbus::FindReadReply({received.get(), c.received.size()}, 1, 3, 4, data), c.usable);
    if (c.usable) {
        EXPECT_THAT(Bytes(data.begin(), data.end()), ElementsAreArray(c.data));
    }
}

// Station 1, function 3, four data bytes, then the CRC 0x0781 with its low byte first. Tests that
// damage or cut it work on copies.
const Bytes kReply = {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frames built with WithCrc have a correct CRC, so their refusal must come from station, function
// or byte count. HugeByteCount announces 255 data bytes, a frame of 3 + 255 + 2 = 260 bytes, with
// five present: the length has to be checked before the CRC is computed. In EchoOfTheRequestFirst
// the high address byte 00 stands where a reply has its byte count, so the scan must move on and
// find kReply behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyScanTest,
    testing::Values(
        ScanCase{"Plain", kReply, true, {0x12, 0x34, 0x56, 0x78}},
        ScanCase{"StrayLeadingBytes", Cat({0x00, 0xFF}, kReply), true, {0x12, 0x34, 0x56, 0x78}},
        ScanCase{"StationByteOfAnotherFunctionFirst",
                 Cat({0x01, 0x06}, kReply),
                 true,
                 {0x12, 0x34, 0x56, 0x78}},
        ScanCase{"TrailingBytes", Cat(kReply, {0x01, 0x03}), true, {0x12, 0x34, 0x56, 0x78}},
        ScanCase{
            "CrcBytesExchanged", {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x07, 0x81}, false, {}},
        ScanCase{"CutInData", {0x01, 0x03, 0x04, 0x12, 0x34}, false, {}},
        ScanCase{"CutInCrc", {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81}, false, {}},
        ScanCase{"CutAfterFunction", {0x01, 0x03}, false, {}},
        ScanCase{"OneByte", {0x01}, false, {}}, ScanCase{"Empty", {}, false, {}},
        ScanCase{"HugeByteCount", {0x01, 0x03, 0xFF, 0x00, 0x00}, false, {}},
        ScanCase{"OtherStation", WithCrc({0x02, 0x03, 0x02, 0x00, 0x01}), false, {}},
        ScanCase{"ExceptionReply", WithCrc({0x01, 0x83, 0x02}), false, {}},
        // Frames that do not answer the request are passed over.
        ScanCase{"BadFirstCandidate",
                 Cat({0x01, 0x03, 0x00, 0x00, 0x00}, kReply),
                 true,
                 {0x12, 0x34, 0x56, 0x78}},
        ScanCase{"OtherByteCount", WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}), false, {}},
        ScanCase{"OtherByteCountThenAnswer",
                 Cat(WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}), kReply),
                 true,
                 {0x12, 0x34, 0x56, 0x78}},
        ScanCase{"EchoOfTheRequestFirst",
                 Cat(Of(modbus::ReadRequest(1, 3, 0, 2)), kReply),
                 true,
                 {0x12, 0x34, 0x56, 0x78}},
        ScanCase{"ByteCountZero", WithCrc({0x01, 0x03, 0x00}), false, {}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(Unpacking, RegistersAndPairs) {
    const Bytes data = {0x12, 0x34, 0x56, 0x78};
    const auto registers = modbus::UnpackRegisters(data);
    EXPECT_THAT(registers, ElementsAre(0x1234, 0x5678));
    // The first register is the low half of a pair: 0x5678 above 0x1234 gives 0x56781234.
    EXPECT_THAT(modbus::FormPairs(registers), ElementsAre(0x56781234));

    EXPECT_TRUE(modbus::UnpackRegisters(Bytes{}).empty());
    EXPECT_TRUE(modbus::UnpackRegisters(Bytes{0x7F}).empty());  // an odd last byte is ignored
    const auto one = modbus::UnpackRegisters(Bytes{0xFF, 0xFE, 0x01});
    EXPECT_THAT(one, ElementsAre(0xFFFE));
    // A pair needs two registers, so a single one yields none.
    EXPECT_TRUE(modbus::FormPairs(one).empty());
    // Pairs overlap, one starting at each register that has a successor. Three registers give two
    // pairs: registers 0 and 1 make 0xFFFFFFFF, registers 1 and 2 make 0x0001FFFF.
    EXPECT_THAT(modbus::FormPairs({0xFFFF, 0xFFFF, 0x0001}),
                ElementsAre(static_cast<std::int32_t>(0xFFFFFFFF), 0x0001FFFF));
}

TEST(Unpacking, BitsLeastSignificantFirst) {
    std::span<const std::uint8_t> data;
    // 0xCD is 1100 1101 in binary, so from the lowest bit up it reads 1, 0, 1, 1, 0, 0, 1, 1. Two
    // data bytes give 16 items: UnpackBits knows no coil quantity and returns fill bits as well,
    // which the caller has to leave out.
    const Bytes reply = WithCrc({0x01, 0x01, 0x02, 0xCD, 0x01});
    ASSERT_TRUE(modbus::FindReadReply(reply, 1, 1, 2, data));
    EXPECT_THAT(modbus::UnpackBits(data),
                ElementsAre(1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0));
}

TEST(WriteConfirmation, EchoOrFunction16Answer) {
    const auto coil = modbus::SingleWriteRequest(1, modbus::kWriteCoil, 0, modbus::kCoilOn);
    const Bytes echo = Of(coil);
    EXPECT_TRUE(modbus::IsWriteConfirmed(coil, echo));
    EXPECT_TRUE(modbus::IsWriteConfirmed(coil, Cat({0x00, 0xFF}, echo)));
    Bytes damaged = echo;
    // Index 7 is the last byte of the eight, the high CRC byte, so only the CRC is wrong.
    damaged[7] ^= 0x01;
    EXPECT_FALSE(modbus::IsWriteConfirmed(coil, damaged));
    EXPECT_FALSE(modbus::IsWriteConfirmed(coil, Bytes(echo.begin(), echo.end() - 1)));
    EXPECT_FALSE(modbus::IsWriteConfirmed(coil, Bytes{}));
    EXPECT_FALSE(modbus::IsWriteConfirmed(coil, WithCrc({0x01, 0x85, 0x02})));
    // A well-formed frame with a good CRC that reports the coil off while the request switched it
    // on: the value has to match too, not only station, function and address.
    Bytes otherValue = WithCrc({0x01, 0x05, 0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(modbus::IsWriteConfirmed(coil, otherValue));

    const auto pair = modbus::DoubleWriteRequest(1, 1, 0x12345678);
    // Function 16 is answered with first address and quantity but without the data. The two
    // refused answers below differ from this one in address (2 for 1) and quantity (1 for 2).
    EXPECT_TRUE(modbus::IsWriteConfirmed(pair, WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x02})));
    EXPECT_FALSE(modbus::IsWriteConfirmed(pair, WithCrc({0x01, 0x10, 0x00, 0x02, 0x00, 0x02})));
    EXPECT_FALSE(modbus::IsWriteConfirmed(pair, WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x01})));
    EXPECT_FALSE(modbus::IsWriteConfirmed(pair, Of(pair)));  // an echo is no answer to 16
}

// The frame reply end's run holds one answer and nothing of another frame: stray bytes and
// identical copies may come with it, a damaged or cut frame of the station and function or
// another station's frame of the answer's shape may not, nor may an answer begin among the bytes
// that came while the request was on the wire.
TEST(WholeFraming, ReadsAndWrites) {
    const auto read = modbus::ReadRequest(1, 3, 0, 2);
    const auto write = modbus::SingleWriteRequest(1, modbus::kWriteRegister, 1, 0x1234);
    const Bytes confirmation = Of(write);
    Bytes damaged = kReply;
    // Changes a data byte from 0x34 to 0x24 and leaves the header alone, so the frame still looks
    // like one of station 1 and function 3 but fails its CRC.
    damaged[4] ^= 0x10;
    const Bytes other = WithCrc({0x02, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
    const Bytes otherConfirmation = WithCrc({0x02, 0x06, 0x00, 0x01, 0x12, 0x34});
    // The request is held by reference, so read and write must outlive the table. The early field
    // counts the leading received bytes that came while the request was still on the wire.
    struct Case {
        const char* what;
        const modbus::Frame& request;
        Bytes received;
        std::size_t early;
        bool loose;  // taken without the framing
        bool whole;  // taken with it
    };
    // The loose column is true in every row, so each refusal in the last column is due to the
    // framing alone. An answer may start exactly at the early count: with three early bytes,
    // kReply at index 3 is taken, while at index 0 it is refused.
    const Case cases[] = {
        {"plain", read, kReply, 0, true, true},
        {"stray bytes around it", read, Cat(Cat({0xA5, 0xA5}, kReply), {0x5A}), 0, true, true},
        {"an identical copy", read, Cat(kReply, kReply), 0, true, true},
        {"the echo before it", read, Cat(Of(read), kReply), 0, true, true},
        {"a damaged frame after it", read, Cat(kReply, damaged), 0, true, false},
        {"a damaged frame before it", read, Cat(damaged, kReply), 0, true, false},
        {"a cut frame after it", read, Cat(kReply, {0x01, 0x03, 0x04}), 0, true, false},
        {"another station's reply before it", read, Cat(other, kReply), 0, true, false},
        {"it begins among the early bytes", read, kReply, 3, true, false},
        {"early stray bytes, then it", read, Cat({0xA5, 0xA5, 0xA5}, kReply), 3, true, true},
        {"a confirmation", write, confirmation, 0, true, true},
        {"a cut confirmation after it", write, Cat(confirmation, {0x01, 0x06}), 0, true, false},
        {"another station's confirmation after it", write, Cat(confirmation, otherConfirmation), 0,
         true, false},
        {"a confirmation that begins early", write, confirmation, 2, true, false},
    };
    for (const Case& c : cases) {
        const modbus::Framing whole{true, c.early, c.request.View()};
        // The second byte of a request is its function code; 3 marks the read rows, and the
        // remaining rows are writes checked by their confirmation.
        if (c.request.bytes[1] == 3) {
            std::span<const std::uint8_t> data;
            EXPECT_EQ(modbus::FindReadReply(c.received, 1, 3, 4, data), c.loose) << c.what;
            EXPECT_EQ(modbus::FindReadReply(c.received, 1, 3, 4, data, whole), c.whole) << c.what;
        } else {
            EXPECT_EQ(modbus::IsWriteConfirmed(c.request, c.received), c.loose) << c.what;
            EXPECT_EQ(modbus::IsWriteConfirmed(c.request, c.received, whole), c.whole) << c.what;
        }
    }
    // An answer that begins early ends no wait; one after the early bytes does.
    EXPECT_NE(modbus::MissingReplyBytes(read, kReply, 1).missing, 0u);
    EXPECT_EQ(modbus::MissingReplyBytes(read, Cat({0xA5}, kReply), 1).missing, 0u);
}

}  // namespace

// What the frame reply end waits for: 0 once a complete reply is there, else a count that no
// complete reply can need less of.
TEST(MissingReplyBytes, CompleteRepliesAndLowerBoundsOtherwise) {
    // Registers 0x0183, 0x02C0: the reply's data holds the exception reply 01 83 02 C0 F1.
    const Bytes kShapedReply =
        WithCrc({0x01, 0x03, 0x08, 0x01, 0x83, 0x02, 0xC0, 0xF1, 0xF1, 0x00, 0x00, 0x03});
    // Two registers make a reply of 3 + 4 + 2 = 9 bytes; the write is answered by an echo of 8
    // bytes. Either may instead be answered by an exception of 5 bytes, the shortest reply there
    // is.
    const modbus::Frame read = modbus::ReadRequest(1, 3, 0, 2);
    const modbus::Frame read4 = modbus::ReadRequest(1, 3, 0, 4);
    const modbus::Frame write = modbus::SingleWriteRequest(1, 6, 1, 0x1234);
    const Bytes echo = Of(write);
    const Bytes exception = WithCrc({0x01, 0x83, 0x02});
    struct Case {
        const char* what;
        const modbus::Frame& request;
        Bytes received;
        std::size_t missing;
    };
    // The count is the smaller of what a begun frame lacks and the 5 bytes of a fresh exception.
    // After 01 03 04 the reply lacks 6 bytes, so the answer is 5; with 8 of its 9 bytes there it
    // is 1. A lone station byte may open an exception, hence 4. Bytes that cannot become an
    // answer, such as noise or a full-length frame with a bad CRC, put the count back to 5. Too
    // high a count would keep the wait going after a complete reply had arrived.
    const Case cases[] = {
        {"read: nothing yet", read, {}, 5},
        {"read: station byte", read, {0x01}, 4},
        {"read: header", read, {0x01, 0x03}, 5},
        {"read: byte count known", read, {0x01, 0x03, 0x04}, 5},  // or an exception after it
        {"read: one CRC byte short", read, Bytes(kReply.begin(), kReply.end() - 1), 1},
        {"read: complete", read, kReply, 0},
        {"read: after stray bytes", read, Cat({0x00, 0xFF}, kReply), 0},
        {"read: exception", read, exception, 0},
        {"read: reply holding exception-shaped data", read4, kShapedReply, 0},
        {"read: exception half there", read, {0x01, 0x83}, 3},
        {"read: noise", read, {0x55, 0xAA}, 5},
        {"read: bad CRC, complete length", read,
         Cat(Bytes(kReply.begin(), kReply.end() - 1), {0x00}), 5},
        {"read: reply of another station", read, WithCrc({0x02, 0x03, 0x02, 0x12, 0x34}), 5},
        {"read: exception-shaped data inside the reply", read4,
         Bytes(kShapedReply.begin(), kShapedReply.begin() + 8), 5},
        {"read: reply of another byte count", read, WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}), 5},
        {"read: its echo", read, Of(read), 5},
        {"write: echo half there", write, Bytes(echo.begin(), echo.begin() + 4), 4},
        {"write: echo", write, echo, 0},
        {"write: exception", write, WithCrc({0x01, 0x86, 0x02}), 0},
        {"write: echo after noise", write, Cat({0x01}, echo), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modbus::MissingReplyBytes(c.request, c.received).missing, c.missing) << c.what;
    }
}
