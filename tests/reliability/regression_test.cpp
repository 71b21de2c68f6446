// Faults that the fuzzers and the fault runs found, each with the smallest case that shows it.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/fake_comm_api.h"
#include "tests/support/line_settings.h"
#include "tests/unit/modbus/fake_slave.h"
#include "tests/unit/modbus/test_driver.h"

namespace {

class DriverOnFakeLine : public testing::Test {
protected:
    DriverOnFakeLine() {
        driver.port = std::make_unique<SerialPort>(fake);
        settings = Line9600(100);
        config.portSettings = &settings;
        EXPECT_EQ(driver.OpenDevice(&config), 1);
        tag.area = AREA_HOLDING_REGS;
        tag.address = 1;
        tag.dataType = DT_USHORT;
    }

    std::int32_t Read(TagValue& value) {
        const std::int32_t station = 1;
        return driver.ReadTag(&station, &tag, &value);
    }

    FakeCommApi fake;
    TestDriver driver;
    PortSettings settings{};
    DeviceConfig config{};
    TagAddress tag{};
};

// A chunk read that is still pending when its wait fails must not be left writing into the
// reply buffer (and the stack record) of a call that has returned; the rest of that reply must
// not be taken for the answer to the next request either.
TEST_F(DriverOnFakeLine, FailedWaitCancelsThePendingRead) {
    // The reply trickles in, so the first chunk read goes pending; each request has its value.
    std::uint8_t high = 0x12;
    fake.SetResponder([&](const ByteBuffer&) {
        const std::uint8_t value = high;
        high = 0x56;
        return Reply{.bytes = WithCrc({1, 3, 2, value, 0x34}), .delayMs = 10, .gapMs = 5};
    });
    TagValue value{};
    ASSERT_EQ(Read(value), 1);  // registers the address
    // The wait after the one on the request's wire time, for the first chunk read.
    fake.Fail("WaitForSingleObject", ERROR_GEN_FAILURE, 1, 1);
    EXPECT_EQ(Read(value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    EXPECT_EQ(fake.Pending(), 0);

    fake.Advance(500);  // the rest of the first reply is in the queue by now
    EXPECT_EQ(Read(value), 1);
    EXPECT_EQ(value.ushortValue, 0x5634);  // the second reply, not the first one's remainder
}

// A reply that comes after the response time-out still arrives, while the next request is
// already out. It must not be taken for the reply to that request, whose block it does not
// hold; nor may a backlog of noise crowd out the real reply.
TEST_F(DriverOnFakeLine, LateReplyIsNotTakenForTheNextRequest) {
    FakeSlave slave;
    for (std::uint16_t i = 0; i < FakeSlave::kItems; ++i) slave.holding[i] = i;
    DWORD delay = 0;
    fake.SetResponder([&](const ByteBuffer& frame) {
        Reply reply = slave.Answer(frame);
        reply.delayMs = delay;
        return reply;
    });
    TagAddress other = tag;
    other.address = 201;
    TagValue value{};
    ASSERT_EQ(Read(value), 1);  // registers 4x1
    const std::int32_t station = 1;
    ASSERT_EQ(driver.ReadTag(&station, &other, &value), 1);  // registers 4x201

    delay = 150;  // beyond the 100 ms response time-out
    EXPECT_EQ(Read(value), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
    fake.Advance(60);  // the late reply of 4x1's block is in the queue now
    delay = 0;
    EXPECT_EQ(driver.ReadTag(&station, &other, &value), 1);
    EXPECT_EQ(value.ushortValue, 200);

    fake.Receive(ByteBuffer(2000, 0x55));  // a backlog of noise, longer than any reply
    EXPECT_EQ(Read(value), 1);
    EXPECT_EQ(value.ushortValue, 0);
}

}  // namespace
