// Open with its defaults, close, the destructor, and the frame of every operation on a closed
// port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/unit/serial/open_port_fixture.h"

using testing::ElementsAre;
using testing::IsEmpty;

// A new port holds null handles and the empty event word before Open touches the system. The queue
// sizes differ so that swapping them would show.
TEST(PortOpen, CreatesTheHandlesAndAppliesTheDefaultsInOrder) {
    FakeCommApi fake;
    SerialPort port(fake);
    EXPECT_EQ(port.lastError, 0u);
    EXPECT_EQ(port.portHandle, nullptr);
    EXPECT_EQ(port.ioEvent, nullptr);
    EXPECT_EQ(port.eventWord, 0xFFFFFFFFu);

    ASSERT_EQ(port.Open(kCom1, 2048, 1024), 0u);

    // SetCommState appears twice because the format and the handshake are written separately, the
    // second after the time-outs. Both log the same text, since the log shows only the format
    // fields. The port is opened unshared and overlapped, its event is manual-reset, DTR is raised
    // (5) and the purge comes last.
    EXPECT_THAT(fake.Calls({"CreateFileA", "CreateEventA", "SetupComm", "SetCommMask",
                            "SetCommState", "SetCommTimeouts", "EscapeCommFunction", "PurgeComm"}),
                ElementsAre("CreateFileA(\\\\.\\COM1,0xC0000000,0,3,0x40000000)",
                            "CreateEventA(1,0)", "SetupComm(2048,1024)", "SetCommMask(0x1FF)",
                            "SetCommState(9600,8,0,0)", "SetCommTimeouts(MAXDWORD,0,0,0,0)",
                            "SetCommState(9600,8,0,0)", "EscapeCommFunction(5)", "PurgeComm(0xF)"));
    EXPECT_TRUE(fake.IsOpen(port.portHandle));
    EXPECT_TRUE(fake.IsOpen(port.ioEvent));
    EXPECT_EQ(fake.Dcb().fParity, 0u);
    // The mask covers the CTS, DSR, DTR, RTS and XON/XOFF flow bits of the DCB. Open must leave
    // them all clear, which is handshake mode 0.
    EXPECT_EQ(FlagsOf(fake.Dcb()) & 0x333C, 0u);
    EXPECT_EQ(port.GetHandshake(), 0);
}

// The refusal comes before any system call, so the open line, its handles and its settings stay as
// they were.
TEST_F(OpenPort, OpenAgainIsRefusedAndChangesNothing) {
    const HANDLE handle = port.portHandle;
    const HANDLE event = port.ioEvent;
    EXPECT_EQ(port.Open(kCom1, 2048, 2048), ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(port.lastError, ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(port.portHandle, handle);
    EXPECT_EQ(port.ioEvent, event);
    EXPECT_THAT(fake.Calls(), IsEmpty());
}

// The port object keeps no list of lines in use: the second CreateFileA fails, and its code is
// passed on.
TEST(PortOpen, ASecondPortOnTheSameLineIsRefusedByTheSystem) {
    FakeCommApi fake;
    SerialPort first(fake), second(fake);
    ASSERT_EQ(first.Open(kCom1, 2048, 2048), 0u);
    EXPECT_EQ(second.Open(kCom1, 2048, 2048), ERROR_ACCESS_DENIED);
    EXPECT_EQ(second.portHandle, nullptr);
}

// One step of Open made to fail, with the code Open must return.
struct OpenFault {
    const char* call;
    DWORD code;
    std::vector<std::string> cleanup;  // the calls after the failing one
};

class PortOpenFault : public testing::TestWithParam<OpenFault> {};

TEST_P(PortOpenFault, LeavesThePortClosedWithNothingLeftOpen) {
    const OpenFault& c = GetParam();
    FakeCommApi fake;
    SerialPort port(fake);
    fake.Fail(c.call, c.code);

    EXPECT_EQ(port.Open(kCom1, 2048, 2048), c.code);
    EXPECT_EQ(port.lastError, c.code);
    EXPECT_EQ(port.portHandle, nullptr);
    EXPECT_EQ(port.ioEvent, nullptr);
    EXPECT_EQ(fake.OpenPorts(), 0);
    EXPECT_EQ(fake.OpenEvents(), 0);
    std::vector<std::string> after;
    const auto calls = fake.Calls();
    // Log entries carry arguments, so the failing call is found by its prefix. The increment in
    // the loop condition steps past that call, and only what follows is compared with the expected
    // cleanup.
    for (auto it = std::find_if(calls.begin(), calls.end(),
                                [&](const std::string& s) { return s.rfind(c.call, 0) == 0; });
         ++it < calls.end();)
        after.push_back(*it);
    EXPECT_EQ(after, c.cleanup);
}

// The later the failure, the more there is to undo. A failed CreateFileA leaves nothing to close,
// a failed CreateEventA only the port, while a failed SetupComm also drops DTR (6) and closes the
// event before the port.
INSTANTIATE_TEST_SUITE_P(
    Steps, PortOpenFault,
    testing::Values(
        OpenFault{"CreateFileA", ERROR_FILE_NOT_FOUND, {"GetLastError"}},
        OpenFault{"CreateEventA", ERROR_NOT_ENOUGH_MEMORY, {"GetLastError", "CloseHandle(port)"}},
        OpenFault{
            "SetupComm",
            ERROR_INVALID_PARAMETER,
            {"GetLastError", "EscapeCommFunction(6)", "CloseHandle(event)", "CloseHandle(port)"}}));

struct DefaultFault {
    const char* call;
    // Needed because the format and handshake steps call the same functions: 0 hits the format's
    // call, 1 the handshake's.
    int skip;      // calls of that name that go through first
    DWORD result;  // of Open
};

class PortOpenDefaults : public testing::TestWithParam<DefaultFault> {};

// A failed mask, format, time-out or purge step does not stop Open or change its result. A failed
// handshake step gives Open its code, yet the port stays open even then, so a caller that sees
// this error still has a port to close.
TEST_P(PortOpenDefaults, OnlyTheHandshakeStepDecidesTheResult) {
    const DefaultFault& c = GetParam();
    FakeCommApi fake;
    SerialPort port(fake);
    fake.Fail(c.call, ERROR_GEN_FAILURE, 1, c.skip);
    EXPECT_EQ(port.Open(kCom1, 2048, 2048), c.result);
    EXPECT_NE(port.portHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, PortOpenDefaults,
                         testing::Values(DefaultFault{"SetCommMask", 0, 0},
                                         DefaultFault{"SetCommState", 0, 0},  // format
                                         DefaultFault{"GetCommTimeouts", 0, 0},
                                         DefaultFault{"PurgeComm", 0, 0},
                                         DefaultFault{"SetCommState", 1, ERROR_GEN_FAILURE},
                                         DefaultFault{"GetCommState", 1, ERROR_GEN_FAILURE}));

// DTR has to drop while the port handle is still open, so that call comes first.
TEST_F(OpenPort, CloseDropsDtrAndClosesBothHandles) {
    EXPECT_TRUE(fake.Dtr());
    EXPECT_EQ(port.Close(), 0u);
    EXPECT_FALSE(fake.Dtr());
    EXPECT_THAT(fake.Calls(),
                ElementsAre("EscapeCommFunction(6)", "CloseHandle(event)", "CloseHandle(port)"));
    EXPECT_EQ(port.portHandle, nullptr);
    EXPECT_EQ(port.ioEvent, nullptr);
    EXPECT_EQ(fake.OpenPorts() + fake.OpenEvents(), 0);

    fake.ClearLog();
    // Closing twice is allowed. The null handles are not closed again; the DTR call is still made,
    // but its failure reaches neither the result nor lastError.
    EXPECT_EQ(port.Close(), 0u);
    EXPECT_EQ(port.lastError, 0u);
    EXPECT_THAT(fake.Calls(), ElementsAre("EscapeCommFunction(6)"));
}

TEST(PortClose, TheDestructorClosesAnOpenPort) {
    // Declared outside the block so that it outlives the port, whose destructor still calls it,
    // and can be questioned afterwards.
    FakeCommApi fake;
    {
        SerialPort port(fake);
        ASSERT_EQ(port.Open(kCom1, 2048, 2048), 0u);
    }
    EXPECT_EQ(fake.OpenPorts() + fake.OpenEvents(), 0);
    EXPECT_EQ(fake.StaleUses(), 0);
}

struct ClosedCase {
    const char* name;
    // The wide result type holds both the DWORD codes and the -1 of the int getters without mixing
    // up -1 and 0xFFFFFFFF.
    std::function<long long(SerialPort&)> run;
    long long result;
};

TEST(ClosedPort, EveryOperationFailsWithInvalidHandleAndTouchesNoSystemCall) {
    FakeCommApi fake;
    SerialPort port(fake);
    const char text[] = "hi";
    std::uint8_t buffer[4];
    const long long invalid = ERROR_INVALID_HANDLE;
    // SetHandshake(3) is listed because an open port answers it with E_INVALIDARG. Here the handle
    // check must win over the mode check.
    const ClosedCase cases[] = {
        {"SetFormat", [](SerialPort& p) { return p.SetFormat(9600, 8, 0, 0); }, invalid},
        {"SetEventChar", [](SerialPort& p) { return p.SetEventChar('x', 1); }, invalid},
        {"SetEventMask", [](SerialPort& p) { return p.SetEventMask(1); }, invalid},
        {"WaitEvent", [](SerialPort& p) { return p.WaitEvent(nullptr, 10); }, invalid},
        {"SetHandshake", [](SerialPort& p) { return p.SetHandshake(2); }, invalid},
        {"SetHandshake(3)", [](SerialPort& p) { return p.SetHandshake(3); }, invalid},
        {"SetReadTimeouts", [](SerialPort& p) { return p.SetReadTimeouts(2); }, invalid},
        {"GetBaudRate", [](SerialPort& p) { return p.GetBaudRate(); }, -1},
        {"GetDataBits", [](SerialPort& p) { return p.GetDataBits(); }, -1},
        {"GetParity", [](SerialPort& p) { return p.GetParity(); }, -1},
        {"GetStopBits", [](SerialPort& p) { return p.GetStopBits(); }, -1},
        {"GetHandshake", [](SerialPort& p) { return p.GetHandshake(); }, -1},
        {"GetEventMask", [](SerialPort& p) { return p.GetEventMask(); }, 0},
        {"GetEventChar", [](SerialPort& p) { return p.GetEventChar(); }, 0},
    };
    for (const ClosedCase& c : cases) {
        // Reset before each case, so a code left by the previous one cannot pass for this one's.
        port.lastError = 1234;
        EXPECT_EQ(c.run(port), c.result) << c.name;
        EXPECT_EQ(port.lastError, ERROR_INVALID_HANDLE) << c.name;
    }

    // The transfer calls must zero the caller's count even when they fail at once. The 77 shows
    // whether they did, and the last Read shows that a null count is accepted.
    DWORD count = 77;
    EXPECT_EQ(port.Write(text, 2, &count, nullptr, 100), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    count = 77;
    EXPECT_EQ(port.WriteText(text, &count, nullptr, 100), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    count = 77;
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count, nullptr, 100), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port.Read(buffer, sizeof buffer, nullptr, nullptr, 100), ERROR_INVALID_HANDLE);
    EXPECT_EQ(port.lastError, ERROR_INVALID_HANDLE);
    EXPECT_THAT(fake.Calls(), IsEmpty());

    // GetEventType only reads the port's own word. It needs no open handle and leaves lastError
    // alone.
    port.lastError = 1234;
    EXPECT_EQ(port.GetEventType(), 0xFFFFFFFFu);
    EXPECT_EQ(port.lastError, 1234u);
}
