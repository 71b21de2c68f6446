// A driver on its own fake line, ready to run transactions and look at their timeline.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/fake_comm_api.h"
#include "tests/unit/driver/owned_driver.h"
#include "tests/unit/driver/transaction_variants.h"

class TransactionBench {
public:
    // Read holding registers 0..1 of station 1.
    static inline const ByteBuffer kRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};

    void Open(std::int16_t portMode, DWORD timeoutMs) {
        device.settings.portMode = portMode;
        device.settings.timeoutMs = timeoutMs;
        ASSERT_EQ(driver.OpenDevice(&device.config), 1);
        // The fake line carries bytes in no time; on it the described steps are timed alone,
        // and the tests of the request's wire time set it back.
        driver.characterTimeUs = 0;
        fake.ClearLog();
    }

    int Exchange(const TransactionVariant& variant, std::uint32_t* first = nullptr,
                 std::uint32_t* second = nullptr) {
        // A transaction replaces the request in buffer with its reply, so both buffer and length
        // are set again before each run.
        buffer = kRequest;
        length = static_cast<std::uint32_t>(kRequest.size());
        start = fake.Now();
        return (driver.*variant.run)(buffer, &length, first, second);
    }

    int ExchangeFrame(const SerialDriverBase::MissingReplyBytes& missing) {
        buffer = kRequest;
        length = static_cast<std::uint32_t>(kRequest.size());
        start = fake.Now();
        return driver.TransactFrame(buffer, &length, missing);
    }

    // Unsigned subtraction stays right when the tick counter wraps between start and now.
    DWORD Elapsed() const { return fake.Now() - start; }

    // Compares the whole logged text, arguments included: "Sleep(10)" does not count a Sleep(5).
    int Count(const std::string& call) const {
        const auto calls = fake.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    // Virtual time of the first logged call with this text.
    DWORD TimeOf(const std::string& call) const {
        for (const auto& entry : fake.Entries())
            if (entry.Text() == call) return entry.time;
        ADD_FAILURE() << call << " not called";
        return 0;
    }

    void ExpectReply(const ByteBuffer& reply) {
        EXPECT_EQ(buffer, reply);
        EXPECT_EQ(length, reply.size());
        EXPECT_EQ(driver.status.code, ST_OK);
    }

    // For failures that collected nothing. The code is a parameter because a silent device gives
    // ST_WRITE_FAILED from the polling transactions but ST_READ_FAILED from the event wait.
    void ExpectEmptiedWith(std::int32_t code) {
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(driver.status.code, code);
    }

    // Declaration order is construction order: owner needs fake, and driver refers into owner.
    FakeCommApi fake;
    OwnedDriver owner{fake};
    SerialDriverBase& driver = owner.driver;
    DeviceRecords device;
    ByteBuffer buffer;
    std::uint32_t length = 0;
    DWORD start = 0;
};

class TransactionTest : public ::testing::Test, public TransactionBench {};
