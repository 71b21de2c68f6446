// Drivers sharing one opened port: the handle pair they share, closing through either of them,
// and a shared handle that is no longer open.
#include <gtest/gtest.h>

#include "driver/shared_port_events.h"
#include "tests/support/fake_comm_api.h"
#include "tests/unit/driver/owned_driver.h"

namespace {

class SharedPortTest : public ::testing::Test {
protected:
    FakeCommApi fake;
    OwnedDriver first{fake};
    OwnedDriver second{fake};
    SerialDriverBase& a = first.driver;
    SerialDriverBase& b = second.driver;
    DeviceRecords device{3};

    void OpenBoth() {
        ASSERT_EQ(a.OpenDevice(&device.config), 1);
        ASSERT_NE(device.config.sharedPortHandle, nullptr);
        ASSERT_EQ(b.OpenDevice(&device.config), 1);
    }

    int Transact(SerialDriverBase& driver) {
        ByteBuffer buffer{0x01, 0x03};
        std::uint32_t length = 2;
        return driver.Transact(buffer, &length, nullptr, nullptr);
    }
};

TEST_F(SharedPortTest, SecondDriverTakesThePublishedPair) {
    OpenBoth();
    EXPECT_EQ(fake.Calls({"CreateFileA"}).size(), 1u);
    EXPECT_EQ(b.port->portHandle, a.port->portHandle);
    EXPECT_EQ(b.port->ioEvent, a.port->ioEvent);
    EXPECT_EQ(SharedPortEvents::Get(3), a.port->ioEvent);

    // Either driver talks on the one line.
    fake.QueueReply({0x0A});
    fake.QueueReply({0x0B});
    ByteBuffer buffer{0x01};
    std::uint32_t length = 1;
    ASSERT_EQ(b.Transact(buffer, &length, nullptr, nullptr), 1);
    EXPECT_EQ(buffer, ByteBuffer{0x0A});
    buffer = {0x02};
    length = 1;
    ASSERT_EQ(a.Transact(buffer, &length, nullptr, nullptr), 1);
    EXPECT_EQ(buffer, ByteBuffer{0x0B});
    EXPECT_EQ(fake.Frames().size(), 2u);
}

TEST_F(SharedPortTest, SharedPathSetsOk) {
    ASSERT_EQ(a.OpenDevice(&device.config), 1);
    std::int32_t station = 0;
    ASSERT_EQ(b.ParseStationAddress("999", &station), 0);
    ASSERT_EQ(b.OpenDevice(&device.config), 1);
    EXPECT_EQ(b.status.code, ST_OK);
    EXPECT_EQ(fake.Calls({"CreateFileA"}).size(), 1u);
}

// Closing through either driver closes the line for both; nothing is used or closed twice,
// before or after the drivers are destroyed.
TEST(SharedPortClose, EitherDriverClosesTheLineForBoth) {
    for (const bool closeFirst : {true, false}) {
        const std::string where =
            (testing::Message() << (closeFirst ? "first closes" : "second closes")).GetString();
        FakeCommApi fake;
        {
            OwnedDriver first{fake};
            OwnedDriver second{fake};
            DeviceRecords device{3};
            device.settings.portMode = 1;
            ASSERT_EQ(first.driver.OpenDevice(&device.config), 1) << where;
            ASSERT_EQ(second.driver.OpenDevice(&device.config), 1) << where;
            SerialDriverBase& closer = closeFirst ? first.driver : second.driver;
            SerialDriverBase& other = closeFirst ? second.driver : first.driver;

            EXPECT_EQ(closer.CloseDevice(0), 1) << where;
            EXPECT_EQ(fake.Calls({"CloseHandle"}),
                      (std::vector<std::string>{"CloseHandle(event)", "CloseHandle(port)"}))
                << where;
            EXPECT_EQ(fake.OpenPorts(), 0) << where;
            EXPECT_EQ(fake.OpenEvents(), 0) << where;
            EXPECT_FALSE(other.port->IsOpen()) << where;
            EXPECT_EQ(other.port->portHandle, nullptr) << where;

            // The other driver's port works as a closed one.
            fake.ClearLog();
            ByteBuffer buffer{0x01, 0x03};
            std::uint32_t length = 2;
            EXPECT_EQ(other.Transact(buffer, &length, nullptr, nullptr), 0) << where;
            EXPECT_EQ(other.status.code, ST_WRITE_FAILED) << where;
            EXPECT_TRUE(fake.Calls({"EscapeCommFunction", "WriteFile"}).empty()) << where;
            other.status.Set(ST_READ_FAILED);
            EXPECT_EQ(other.CloseDevice(0), 1) << where;
            EXPECT_EQ(other.status.code, ST_OK) << where;
        }
        EXPECT_TRUE(fake.Calls({"CloseHandle"}).empty())
            << where;  // destruction closes nothing again
        EXPECT_EQ(fake.StaleUses(), 0) << where;
    }
}

TEST(SharedPortClose, DestroyingSharersClosesTheLineOnce) {
    FakeCommApi fake;
    {
        OwnedDriver first{fake};
        OwnedDriver second{fake};
        DeviceRecords device{3};
        ASSERT_EQ(first.driver.OpenDevice(&device.config), 1);
        ASSERT_EQ(second.driver.OpenDevice(&device.config), 1);
    }
    EXPECT_EQ(fake.OpenPorts(), 0);
    EXPECT_EQ(fake.Calls({"CloseHandle"}).size(), 2u);
    EXPECT_EQ(fake.StaleUses(), 0);
}

// A record that still carries the handle of a port closed since opens the port afresh.
TEST_F(SharedPortTest, StaleSharedHandleOpensAfresh) {
    OpenBoth();
    const HANDLE stale = device.config.sharedPortHandle;
    ASSERT_EQ(a.CloseDevice(0), 1);
    ASSERT_EQ(b.CloseDevice(0), 1);

    fake.ClearLog();
    ASSERT_EQ(b.OpenDevice(&device.config), 1);
    EXPECT_EQ(fake.Calls({"CreateFileA"}).size(), 1u);
    EXPECT_TRUE(b.port->IsOpen());
    EXPECT_NE(b.port->portHandle, stale);
    EXPECT_EQ(device.config.sharedPortHandle, b.port->portHandle);
    EXPECT_EQ(SharedPortEvents::Get(3), b.port->ioEvent);
    EXPECT_EQ(fake.StaleUses(), 0);

    // And the next sharer takes the new pair.
    ASSERT_EQ(a.OpenDevice(&device.config), 1);
    EXPECT_EQ(a.port->portHandle, b.port->portHandle);
    EXPECT_EQ(fake.Calls({"CreateFileA"}).size(), 1u);
}

// A handle that is open, but for another port index, is not installed either.
TEST_F(SharedPortTest, HandleOfAnotherPortIsNotShared) {
    ASSERT_EQ(a.OpenDevice(&device.config), 1);
    DeviceRecords otherPort{4};
    otherPort.config.sharedPortHandle = device.config.sharedPortHandle;
    fake.ClearLog();
    ASSERT_EQ(b.OpenDevice(&otherPort.config), 1);
    EXPECT_EQ(fake.Calls({"CreateFileA"}),
              std::vector<std::string>{"CreateFileA(\\\\.\\COM5,0xC0000000,0,3,0x40000000)"});
    EXPECT_NE(b.port->portHandle, a.port->portHandle);
    EXPECT_EQ(otherPort.config.sharedPortHandle, b.port->portHandle);
}

// A disabled driver shares a handle but never closes it.
TEST_F(SharedPortTest, DisabledSharerLeavesThePortOpen) {
    b.portDisabled = 1;
    OpenBoth();
    EXPECT_EQ(b.port->portHandle, a.port->portHandle);
    EXPECT_EQ(b.CloseDevice(0), 1);
    EXPECT_EQ(fake.OpenPorts(), 1);
    EXPECT_TRUE(a.port->IsOpen());
}

}  // namespace
