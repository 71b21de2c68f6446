// Ports shared by several SerialPort objects: a handle is installed only while it is open,
// and once any sharer closes the port the others see it closed and close nothing again.
#include <gtest/gtest.h>

#include "tests/unit/serial/open_port_fixture.h"

// Exercises SerialPort::Share against a fake comm API that records frames, CloseHandle calls and
// uses of stale handles. Each fixture test starts with the inherited port and a second object,
// sharer, built on the same fake; tests pass port's handle, event and name to Share, then close,
// destroy or reopen one object and check what the others report. The last test uses two separate
// fakes instead.
class SharedPort : public OpenPort {
protected:
    // Built after the base class members and destroyed before them, so the fake outlives it.
    SerialPort sharer{fake};
};

TEST_F(SharedPort, AnOpenPortIsSharedAndWorksThroughEitherObject) {
    ASSERT_TRUE(sharer.Share(port.portHandle, port.ioEvent, kCom1));
    EXPECT_EQ(sharer.portHandle, port.portHandle);
    EXPECT_EQ(sharer.ioEvent, port.ioEvent);
    EXPECT_TRUE(sharer.IsOpen());
    EXPECT_EQ(sharer.WriteText("ab", nullptr, nullptr, 100), 0u);
    EXPECT_EQ(port.WriteText("cd", nullptr, nullptr, 100), 0u);
    EXPECT_EQ(fake.Frames().size(), 2u);
    // Repeating Share with the pair already held succeeds.
    EXPECT_EQ(sharer.Share(port.portHandle, port.ioEvent, kCom1), true);
}

TEST_F(SharedPort, OnlyTheExactOpenPairIsInstalled) {
    struct Case {
        const char* what;
        HANDLE handle;
        HANDLE event;
        const char* name;
    };
    // The first four rows each spoil one argument of a valid call; "event as port" passes a handle
    // that is open but is no port.
    const Case cases[] = {
        {"other name", port.portHandle, port.ioEvent, "\\\\.\\COM2"},
        {"other event", port.portHandle, nullptr, kCom1},
        {"event as port", port.ioEvent, port.ioEvent, kCom1},
        {"no name", port.portHandle, port.ioEvent, nullptr},
        {"null", nullptr, nullptr, kCom1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(sharer.Share(c.handle, c.event, c.name)) << c.what;
        EXPECT_EQ(sharer.portHandle, nullptr) << c.what;
        EXPECT_EQ(sharer.ioEvent, nullptr) << c.what;
    }
}

TEST_F(SharedPort, AClosedHandleIsNotInstalled) {
    // Copied before Close, so Share is given the old values and not what the members hold
    // afterwards.
    const HANDLE handle = port.portHandle;
    const HANDLE event = port.ioEvent;
    port.Close();
    EXPECT_FALSE(sharer.Share(handle, event, kCom1));
    EXPECT_FALSE(sharer.IsOpen());
    EXPECT_EQ(sharer.Open(kCom1, 2048, 2048), 0u);  // so the port opens afresh
}

TEST_F(SharedPort, WhenOneSharerClosesTheOthersSeeAClosedPort) {
    ASSERT_TRUE(sharer.Share(port.portHandle, port.ioEvent, kCom1));
    SerialPort third(fake);
    ASSERT_TRUE(third.Share(port.portHandle, port.ioEvent, kCom1));

    EXPECT_EQ(sharer.Close(), 0u);
    EXPECT_EQ(fake.OpenPorts() + fake.OpenEvents(), 0);
    // Emptied here so the CloseHandle count below covers only the Close calls in the loop.
    fake.ClearLog();

    for (SerialPort* p : {&port, &third}) {
        EXPECT_FALSE(p->IsOpen());
        EXPECT_EQ(p->portHandle, nullptr);
        EXPECT_EQ(p->ioEvent, nullptr);
        // Starts nonzero, so the later 0 proves that the failed write stored it.
        DWORD count = 5;
        EXPECT_EQ(p->WriteText("x", &count, nullptr, 100), ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(p->GetBaudRate(), -1);
        EXPECT_EQ(p->Close(), 0u);
    }
    EXPECT_EQ(fake.Calls({"CloseHandle"}).size(), 0u);
    EXPECT_EQ(fake.StaleUses(), 0);
}

TEST_F(SharedPort, DestroyingEverySharerClosesEachHandleOnce) {
    {
        SerialPort second(fake);
        ASSERT_TRUE(second.Share(port.portHandle, port.ioEvent, kCom1));
    }
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Open(kCom1, 2048, 2048), 0u);
    const HANDLE reopened = port.portHandle;
    {
        SerialPort second(fake);
        ASSERT_TRUE(second.Share(reopened, port.ioEvent, kCom1));
        port.Close();
    }
    // Two handles, port and event, for each of two openings: second's destructor closes the first
    // pair, port.Close() the second, and the last destructor adds none.
    EXPECT_EQ(fake.Calls({"CloseHandle"}).size(), 4u);
    EXPECT_EQ(fake.StaleUses(), 0);
    EXPECT_EQ(fake.OpenPorts() + fake.OpenEvents(), 0);
}

TEST_F(SharedPort, OpenOnAPortClosedByASharerOpensAfresh) {
    ASSERT_TRUE(sharer.Share(port.portHandle, port.ioEvent, kCom1));
    port.Close();
    EXPECT_EQ(sharer.Open(kCom1, 2048, 2048), 0u);
    EXPECT_TRUE(sharer.IsOpen());
    // The new handle belongs to sharer alone; port does not pick it up.
    EXPECT_FALSE(port.IsOpen());
}

TEST(PortSharing, PortsOfAnotherCommApiAreNotShared) {
    FakeCommApi one, other;
    SerialPort opened(one), stranger(other);
    ASSERT_EQ(opened.Open(kCom1, 2048, 2048), 0u);
    EXPECT_FALSE(stranger.Share(opened.portHandle, opened.ioEvent, kCom1));
}
