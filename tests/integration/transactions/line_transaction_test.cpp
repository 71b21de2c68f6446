// The transactions over the system's serial API on a real line (a pty pair), against the
// device of reply_device.py at the far end. serial_line_run.py sets up the line and names the
// port in TORVANE_TEST_COM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/unit/driver/owned_driver.h"
#include "tests/unit/driver/transaction_variants.h"

namespace {

constexpr std::uint8_t kSilence = 0x5E;
constexpr std::uint8_t kBabble = 0xEE;

// Under Wine a comm-event wait on a pty ends at once, cancelled, with no event bits, so
// TransactOnEvent runs on the native line only.
#ifdef _WIN32
constexpr TransactionVariant kOnLine[] = {kTransact, kUntilTimeout};
#else
constexpr TransactionVariant kOnLine[] = {kTransact, kOnEvent, kUntilTimeout};
#endif

// What the device answers to an ordinary frame.
ByteBuffer AnswerTo(const ByteBuffer& frame) {
    ByteBuffer answer(frame.size() + 3, 0x00);
    std::copy(frame.begin(), frame.end(), answer.begin() + 1);
    answer.back() = 0xFF;
    return answer;
}

class LineTransaction : public ::testing::Test {
protected:
    void Open(std::int16_t portMode, std::uint32_t timeoutMs) {
        const char* com = std::getenv("TORVANE_TEST_COM");
        ASSERT_NE(com, nullptr) << "run through serial_line_run.py";
        device.settings.portIndex = static_cast<std::int16_t>(std::atoi(com) - 1);
        device.settings.baudIndex = 8;  // 19200
        device.settings.parityIndex = 1;
        device.settings.portMode = portMode;
        device.settings.timeoutMs = timeoutMs;
        ASSERT_EQ(driver.OpenDevice(&device.config), 1) << driver.port->lastError;
    }
    void TearDown() override { driver.CloseDevice(0); }

    int Exchange(const TransactionVariant& variant, const ByteBuffer& request) {
        buffer = request;
        length = static_cast<std::uint32_t>(request.size());
        return (driver.*variant.run)(buffer, &length, nullptr, nullptr);
    }

    OwnedDriver owner{SystemCommApi()};
    SerialDriverBase& driver = owner.driver;
    DeviceRecords device;
    ByteBuffer buffer;
    std::uint32_t length = 0;
};

TEST_F(LineTransaction, ReplyComesBackExactly) {
    const ByteBuffer requests[] = {
        {0x07},
        {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B},
        ByteBuffer(37, 0x00),
    };
    for (const std::int16_t mode : {0, 2}) {
        driver.CloseDevice(0);
        Open(mode, 300);
        for (const TransactionVariant& variant : kOnLine) {
            for (const ByteBuffer& request : requests) {
                const std::string where =
                    (testing::Message()
                     << variant.name << " port mode " << mode << ", request of " << request.size())
                        .GetString();
                ASSERT_EQ(Exchange(variant, request), 1) << where;
                EXPECT_EQ(buffer, AnswerTo(request)) << where;
                EXPECT_EQ(length, request.size() + 3) << where;
                EXPECT_EQ(driver.status.code, ST_OK) << where;
            }
        }
    }
}

TEST_F(LineTransaction, SilentDeviceFailsTheWait) {
    Open(0, 50);
    EXPECT_EQ(Exchange(kTransact, {kSilence, 0x01}), 0);
    EXPECT_EQ(driver.status.code, ST_WRITE_FAILED);
    EXPECT_TRUE(buffer.empty());
#ifndef _WIN32
    EXPECT_EQ(Exchange(kOnEvent, {kSilence, 0x02}), 0);
    EXPECT_EQ(driver.status.code, ST_READ_FAILED);
#endif
}

TEST_F(LineTransaction, LineThatNeverFallsSilentStopsAt256Bytes) {
    Open(0, 300);
    ASSERT_EQ(Exchange(kTransact, {kBabble}), 1);
    ASSERT_EQ(buffer.size(), 256u);
    EXPECT_EQ(length, 256u);
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i) << "byte " << i;
    // The device ends its 600 bytes; the tail left queued is no reply to the next request.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_EQ(Exchange(kTransact, {0x07}), 1);
    EXPECT_EQ(buffer, AnswerTo({0x07}));
}

}  // namespace
