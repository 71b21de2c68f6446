// torvane-line: faults on demand, ends that close and open again, and torvane-sim behind it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "line_process.h"
#include "modbus_client.h"
#include "raw_port.h"

namespace torvane::simtest {
namespace {

// Runs a line process between two raw pty ends that the test holds itself, and checks what its
// control commands do to the bytes in each direction. Most tests arm a fault through Control, send
// bytes with the master and slave ports, and compare what comes out at the other end. A clean
// Exchange afterwards shows that the fault is used up and the line still works. The last test puts
// the simulator on end B and a Modbus client on end A, so that the same faults show up as client
// errors.
class LineFaultTest : public ::testing::Test {
protected:
    // The request from A (the test as master) to B (the test as slave), the reply back; returns
    // what A received.
    Bytes Exchange() {
        master_.Write(request_);
        EXPECT_EQ(slave_.ReadCount(request_.size(), 2s).bytes, request_);
        slave_.Write(reply_);
        return master_.ReadUntilSilent(100ms, 2s);
    }

    TempDir dir_;
    // Members are built in this order and destroyed in reverse: the ports need the paths of a
    // started line, and the line needs the folder for its control socket until it has stopped.
    LineProcess line_{dir_, {"--baud", "19200", "--seed", "7"}};
    RawPort master_{line_.A()};
    RawPort slave_{line_.B()};
    const Bytes request_{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
    const Bytes reply_{0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B, 0x9A, 0x2B};
};

TEST_F(LineFaultTest, EachFaultHitsTheNextReplyOnly) {
    // The reply with one bit inverted: flipped(2, 5) turns the 0x04 at index 2 into 0x24, and
    // flipped(3, 0) turns the 0x00 at index 3 into 0x01.
    const auto flipped = [&](size_t index, int bit) {
        Bytes b = reply_;
        b[index] = static_cast<uint8_t>(b[index] ^ (1 << bit));
        return b;
    };
    struct Case {
        const char* command;
        std::function<void(const Bytes&)> check;
    };
    const Case cases[] = {
        {"noise-before 3",
         [&](const Bytes& got) {
             // The size must hold before the iterators move: begin() + 3 on an empty result would
             // be undefined. The values of the noise bytes are left open.
             ASSERT_EQ(got.size(), reply_.size() + 3);
             EXPECT_EQ(Bytes(got.begin() + 3, got.end()), reply_);
         }},
        {"noise-after 4",
         [&](const Bytes& got) {
             ASSERT_EQ(got.size(), reply_.size() + 4);
             EXPECT_EQ(Bytes(got.begin(), got.begin() + 9), reply_);
         }},
        {"drop", [&](const Bytes& got) { EXPECT_TRUE(got.empty()); }},
        {"cut 4",
         [&](const Bytes& got) { EXPECT_EQ(got, Bytes(reply_.begin(), reply_.begin() + 4)); }},
        {"flip 2 5", [&](const Bytes& got) { EXPECT_EQ(got, flipped(2, 5)); }},
        {"flip", [&](const Bytes& got) { EXPECT_EQ(got, flipped(3, 0)); }},
        {"drop b>a", [&](const Bytes& got) { EXPECT_TRUE(got.empty()); }},
    };
    for (const Case& c : cases) {
        const std::string where = (testing::Message() << c.command).GetString();
        ASSERT_EQ(line_.Control(c.command), "ok") << where;
        // An ASSERT inside the check leaves only the lambda, so the second exchange still runs and
        // uses the line again before the next case.
        c.check(Exchange());
        EXPECT_EQ(Exchange(), reply_) << "the fault is spent" << where;
    }
    EXPECT_EQ(line_.Control("status"),
              "ok a>b pending=none chatter=off; b>a pending=none chatter=off");
}

TEST_F(LineFaultTest, FaultsTowardBHitTheRequest) {
    ASSERT_EQ(line_.Control("cut 2 a>b"), "ok");
    master_.Write(request_);
    // Exchange() cannot serve here, since it expects the whole request at B. Of the eight bytes
    // only 01 03 arrive.
    EXPECT_EQ(slave_.ReadUntilSilent(100ms, 2s), Bytes(request_.begin(), request_.begin() + 2));
    ASSERT_EQ(line_.Control("drop a>b"), "ok");
    master_.Write(request_);
    EXPECT_TRUE(slave_.ReadUntilSilent(100ms, 2s).empty());
    EXPECT_EQ(Exchange(), reply_);
}

TEST_F(LineFaultTest, ChatterKeepsTheLineBusyUntilCleared) {
    ASSERT_EQ(line_.Control("chatter"), "ok");
    // 19200 baud 8N1 is 1920 characters a second; ask for a fraction of that.
    EXPECT_GE(master_.ReadCount(100, 1s).bytes.size(), 100U);
    EXPECT_TRUE(slave_.ReadUntilSilent(50ms, 1s).empty()) << "only toward A";
    ASSERT_EQ(line_.Control("clear"), "ok");
    // Drains the chatter already queued at A, whose amount is unknown; only the next read tests
    // for silence.
    master_.ReadUntilSilent(30ms, 1s);
    EXPECT_TRUE(master_.ReadUntilSilent(200ms, 1s).empty());
    EXPECT_EQ(Exchange(), reply_);

    ASSERT_EQ(line_.Control("chatter a>b"), "ok");
    EXPECT_GE(slave_.ReadCount(100, 1s).bytes.size(), 100U);
    ASSERT_EQ(line_.Control("clear"), "ok");
}

TEST_F(LineFaultTest, ControlAnswersStatusAndRejectsBadCommands) {
    ASSERT_EQ(line_.Control("drop"), "ok");
    ASSERT_EQ(line_.Control("chatter a>b"), "ok");
    // Faults and chatter are kept per direction: a bare "drop" lands on b>a, while "chatter a>b"
    // leaves b>a quiet. "clear" resets both kinds in both directions.
    EXPECT_EQ(line_.Control("status"),
              "ok a>b pending=none chatter=on; b>a pending=drop chatter=off");
    EXPECT_EQ(line_.Control("clear"), "ok");
    EXPECT_EQ(line_.Control("status"),
              "ok a>b pending=none chatter=off; b>a pending=none chatter=off");
    // Among these are a missing, non-numeric and negative count, bit 8 where a byte ends at bit 7,
    // an unknown direction and a surplus word.
    for (const char* bad :
         {"bogus", "cut", "cut x", "noise-before -1", "flip 1 8", "drop c>d", "clear now"}) {
        EXPECT_EQ(line_.Control(bad).substr(0, 6), "error ") << bad;
    }
}

TEST_F(LineFaultTest, EndsCanCloseAndOpenAgain) {
    for (int i = 0; i < 20; ++i) {
        (i % 2 == 0 ? master_ : slave_).Close();
        (i % 2 == 0 ? master_ : slave_).Open();
        ASSERT_EQ(Exchange(), reply_) << "cycle " << i;
    }
}

TEST_F(LineFaultTest, AClosedEndLosesWhatComesDownTheLine) {
    master_.Close();
    slave_.Write(reply_);  // toward no one
    // At 1920 characters a second the nine bytes take about 5 ms, so they have left the line
    // before A opens again.
    std::this_thread::sleep_for(50ms);
    master_.Open();
    EXPECT_TRUE(master_.ReadUntilSilent(50ms, 1s).empty());

    slave_.Write(reply_);  // delivered, never read, and the end closes for a while
    std::this_thread::sleep_for(50ms);
    master_.Close();
    std::this_thread::sleep_for(20ms);
    master_.Open();
    EXPECT_TRUE(master_.ReadUntilSilent(50ms, 1s).empty());
    EXPECT_EQ(Exchange(), reply_);
}

TEST(LineWithSimTest, SimAnswersThroughTheLineAndItsFaults) {
    TempDir dir;
    LineProcess line(dir, {"--baud", "19200"});
    ChildProcess sim(
        {TORVANE_SIM_EXE, "--fixed", "--quiet", "--baud", "19200", "--device", line.B()},
        dir / "sim.err");
    // The first line on stdout is awaited before any request goes out, so the client does not talk
    // to a simulator that is still starting.
    ASSERT_TRUE(sim.ReadLine().has_value()) << ReadFile(dir / "sim.err");
    uint16_t regs[10];
    for (int cycle = 0; cycle < 5; ++cycle) {  // the master closes and opens its end each time
        ModbusClient mb(line.A(), 1, 500ms);
        ASSERT_TRUE(mb.Connect());
        ASSERT_EQ(modbus_read_registers(*mb, 40, 10, regs), 10) << modbus_strerror(errno);
        // The read starts at register 40, so regs[9] is register 49, whose expected value equals
        // its address.
        EXPECT_EQ(regs[9], 49);
    }
    ModbusClient mb(line.A(), 1, 500ms);
    ASSERT_TRUE(mb.Connect());
    ASSERT_EQ(line.Control("drop"), "ok");
    EXPECT_EQ(modbus_read_registers(*mb, 0, 10, regs), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Byte 4 of an RTU reply is the low byte of the first register. The frame keeps its length and
    // only the CRC fails, hence EMBBADCRC instead of a time-out.
    ASSERT_EQ(line.Control("flip 4"), "ok");
    EXPECT_EQ(modbus_read_registers(*mb, 0, 10, regs), -1);
    EXPECT_EQ(errno, EMBBADCRC);
    EXPECT_EQ(modbus_read_registers(*mb, 0, 10, regs), 10);
}

}  // namespace
}  // namespace torvane::simtest
