// Line format, handshake, read time-outs, event character and the getters that read them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/serial/open_port_fixture.h"

using testing::ElementsAre;

// The parity checking flag follows the parity argument: on for even parity, off again for none.
TEST_F(OpenPort, SetFormatWritesTheFieldsAndParityChecking) {
    EXPECT_EQ(port.SetFormat(19200, 7, EVENPARITY, TWOSTOPBITS), 0u);
    EXPECT_EQ(fake.Dcb().BaudRate, 19200u);
    EXPECT_EQ(fake.Dcb().fParity, 1u);
    EXPECT_EQ(port.GetBaudRate(), 19200);
    EXPECT_EQ(port.GetDataBits(), 7);
    EXPECT_EQ(port.GetParity(), EVENPARITY);
    EXPECT_EQ(port.GetStopBits(), TWOSTOPBITS);

    EXPECT_EQ(port.SetFormat(9600, 8, NOPARITY, ONESTOPBIT), 0u);
    EXPECT_EQ(fake.Dcb().fParity, 0u);
}

TEST_F(OpenPort, SetFormatReportsARateThePortRefuses) {
    EXPECT_EQ(port.SetFormat(0xFFFFFFFFu, 8, NOPARITY, ONESTOPBIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(port.lastError, ERROR_INVALID_PARAMETER);
    // The refused format never reached the line, so the rate from Open still reads back.
    EXPECT_EQ(port.GetBaudRate(), 9600);
}

// The fake's DCB is changed directly to get a parity value with checking off, a pair that
// SetFormat does not leave in the cases above.
TEST_F(OpenPort, GetParityIsZeroWhileParityCheckingIsOff) {
    fake.Dcb().Parity = ODDPARITY;
    fake.Dcb().fParity = 0;
    EXPECT_EQ(port.GetParity(), 0);
    fake.Dcb().fParity = 1;
    EXPECT_EQ(port.GetParity(), ODDPARITY);
}

// These faults have no count, so each getter in turn runs into them. A 0 from GetEventChar or
// GetEventMask can also be a real value; lastError tells the two apart.
TEST_F(OpenPort, GettersGiveTheirFailureValueWhenTheSystemFails) {
    fake.Fail("GetCommState", ERROR_GEN_FAILURE);
    fake.Fail("GetCommMask", ERROR_GEN_FAILURE);
    EXPECT_EQ(port.GetBaudRate(), -1);
    EXPECT_EQ(port.GetHandshake(), -1);
    EXPECT_EQ(port.GetEventChar(), 0);
    EXPECT_EQ(port.GetEventMask(), 0u);
    EXPECT_EQ(port.lastError, ERROR_GEN_FAILURE);
}

// The DCB flag bits that a mode must turn off and those it must turn on.
struct HandshakeCase {
    int mode;
    DWORD cleared;
    DWORD set;
};

class Handshake : public OpenPort, public testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, ChangesOnlyItsFlagBitsThenRaisesDtr) {
    const HandshakeCase& c = GetParam();
    // Starting from all clear shows the bits a mode sets, from fifteen ones those it clears, and
    // from a mixture that the rest survive. Mode 2 on 0x4AC3 clears down to 0x48C3, then sets
    // 0x1020 to give 0x58E3.
    for (const DWORD before : {0x0u, 0x7FFFu, 0x4AC3u}) {
        SetFlags(fake.Dcb(), before);
        fake.Dcb().EvtChar = 'e';
        fake.ClearLog();
        EXPECT_EQ(port.SetHandshake(c.mode), 0u);
        EXPECT_EQ(FlagsOf(fake.Dcb()), (before & ~c.cleared) | c.set) << std::hex << before;
        EXPECT_EQ(fake.Dcb().EvtChar, 'e');
        EXPECT_EQ(fake.Calls().back(), "EscapeCommFunction(5)");
    }
}

// In each row the two masks do not overlap and together make 0x333C, so every mode decides all the
// handshake bits and nothing remains of the mode before.
INSTANTIATE_TEST_SUITE_P(Modes, Handshake,
                         testing::Values(HandshakeCase{0, 0x333C, 0x0000},
                                         HandshakeCase{1, 0x1310, 0x202C},
                                         HandshakeCase{2, 0x231C, 0x1020}));

TEST_F(OpenPort, GetHandshakeReadsTheModeBack) {
    port.SetHandshake(1);
    EXPECT_EQ(port.GetHandshake(), 1);
    port.SetHandshake(0);
    EXPECT_EQ(port.GetHandshake(), 0);
    port.SetHandshake(2);
    EXPECT_EQ(port.GetHandshake(), 0);
    fake.Dcb().fOutX = 1;
    fake.Dcb().fInX = 1;
    EXPECT_EQ(port.GetHandshake(), 2);
}

TEST_F(OpenPort, AnUnknownHandshakeModeIsRefusedBeforeAnythingIsWritten) {
    const DWORD flags = FlagsOf(fake.Dcb());
    EXPECT_EQ(port.SetHandshake(3), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(port.lastError, static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(FlagsOf(fake.Dcb()), flags);
    // The mode is checked after the DCB has been read but before it is written, hence the single
    // call.
    EXPECT_THAT(fake.Calls(), ElementsAre("GetCommState"));
}

// DTR is raised only once the new flags are accepted.
TEST_F(OpenPort, AFailedHandshakeWriteLeavesDtrAlone) {
    fake.Fail("SetCommState", ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(port.SetHandshake(2), ERROR_GEN_FAILURE);
    EXPECT_TRUE(fake.Calls({"EscapeCommFunction"}).empty());
}

// The port reads the time-outs, changes the three read fields and writes all five back. The 7 and
// 9 would be lost if it started from an empty structure.
TEST_F(OpenPort, ReadTimeoutModesKeepTheWriteTimeouts) {
    fake.Timeouts().WriteTotalTimeoutMultiplier = 7;
    fake.Timeouts().WriteTotalTimeoutConstant = 9;
    EXPECT_EQ(port.SetReadTimeouts(1), 0u);
    EXPECT_EQ(port.SetReadTimeouts(2), 0u);
    EXPECT_EQ(port.SetReadTimeouts(0), 0u);
    EXPECT_THAT(fake.Calls({"SetCommTimeouts"}),
                ElementsAre("SetCommTimeouts(0,0,0,7,9)", "SetCommTimeouts(MAXDWORD,0,30,7,9)",
                            "SetCommTimeouts(MAXDWORD,0,0,7,9)"));

    fake.ClearLog();
    EXPECT_EQ(port.SetReadTimeouts(-1), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_THAT(fake.Calls(), ElementsAre("GetCommTimeouts"));
}

TEST_F(OpenPort, EventCharCanJoinTheMask) {
    port.SetEventMask(EV_RXCHAR);
    fake.ClearLog();
    EXPECT_EQ(port.SetEventChar(0x7E, 1), 0u);
    // A nonzero second argument adds EV_RXFLAG to the mask already set: 0x1 | 0x2 = 0x3. The mask
    // is written before the character.
    EXPECT_THAT(fake.Calls(), ElementsAre("GetCommState", "GetCommMask", "SetCommMask(0x3)",
                                          "SetCommState(9600,8,0,0)"));
    EXPECT_EQ(port.GetEventChar(), 0x7E);
    EXPECT_EQ(port.GetEventMask(), EV_RXCHAR | EV_RXFLAG);

    fake.ClearLog();
    EXPECT_EQ(port.SetEventChar(0xF0, 0), 0u);
    // With 0 the mask is not touched, which leaves just reading and writing the DCB.
    EXPECT_EQ(fake.Calls().size(), 2u);
    // The DCB keeps the character as a char, which may be signed. The getter must still give 240,
    // not a negative number.
    EXPECT_EQ(port.GetEventChar(), 0xF0);
}
