// torvane-sim against a libmodbus master on its pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "modbus_client.h"

namespace torvane::simtest {
namespace {

// Fixture for tests that run one torvane-sim. StartSim launches the process and blocks for its
// first output line, which carries the path that Connect then opens as a master. Tests that expect
// the program to refuse its arguments create a ChildProcess themselves, as no path line is
// expected there.
class SimTest : public ::testing::Test {
protected:
    // Starts torvane-sim; returns the path it printed ("pty PATH" or "device PATH").
    std::string StartSim(std::vector<std::string> args) {
        args.insert(args.begin(), TORVANE_SIM_EXE);
        sim_ = std::make_unique<ChildProcess>(args, dir_ / "sim.err");
        const auto line = sim_->ReadLine();
        // Everything after the first space is the path: "pty /dev/pts/4" gives "/dev/pts/4".
        // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a
        // result.
        if (!line || line->find(' ') == std::string::npos) {
            ADD_FAILURE() << "no path from torvane-sim: " << ReadFile(dir_ / "sim.err");
            return "";
        }
        return line->substr(line->find(' ') + 1);
    }

    std::unique_ptr<ModbusClient> Connect(const std::string& path, int station = 1) {
        auto client = std::make_unique<ModbusClient>(path, station);
        EXPECT_TRUE(client->Connect()) << path;
        return client;
    }

    TempDir dir_;
    // Declared after dir_ and so destroyed before it: the directory outlives the process object
    // that writes its error file there.
    std::unique_ptr<ChildProcess> sim_;
};

TEST_F(SimTest, FixedMapHoldsThePatterns) {
    auto mb = Connect(StartSim({"--fixed", "--quiet"}));
    uint16_t regs[125];
    // The first star unwraps the unique_ptr, the second is ModbusClient's operator that yields the
    // libmodbus context. ASSERT stops the test here on a failed read, since regs would hold no
    // values to compare.
    ASSERT_EQ(modbus_read_registers(**mb, 400, 100, regs), 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(regs[i], 400 + i);
    }
    ASSERT_EQ(modbus_read_input_registers(**mb, 100, 100, regs), 100);
    for (int i = 0; i < 100; ++i) {
        // Input registers hold 1000 plus their address, so a mix-up with the holding registers,
        // which hold the bare address, is noticed.
        EXPECT_EQ(regs[i], 1100 + i);
    }
    uint8_t bits[200];
    ASSERT_EQ(modbus_read_bits(**mb, 0, 200, bits), 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(bits[i], i % 2) << i;
    }
    ASSERT_EQ(modbus_read_input_bits(**mb, 0, 100, bits), 100);
    for (int i = 0; i < 100; ++i) {
        // Pairs of equal bits, 0 0 1 1 0 0 1 1, differ from the coils' 0 1 0 1.
        EXPECT_EQ(bits[i], i / 2 % 2) << i;
    }
}

TEST_F(SimTest, OutsideTheMappedRangesAnswersExceptionTwo) {
    // Ranges are start:count, so 100:50 covers holding registers 100 to 149 and a read of two at
    // 149 crosses the end. 0:0 maps no inputs at all.
    auto mb = Connect(StartSim({"--fixed", "--quiet", "--holding-regs", "100:50", "--input-regs",
                                "10:5", "--coils", "8:8", "--inputs", "0:0"}));
    uint16_t regs[64];
    uint8_t bits[64];
    struct Case {
        const char* what;
        std::function<int()> call;
        bool served;
    };
    const Case cases[] = {
        {"holding, whole range", [&] { return modbus_read_registers(**mb, 100, 50, regs); }, true},
        {"holding, one before", [&] { return modbus_read_registers(**mb, 99, 1, regs); }, false},
        {"holding, across the end", [&] { return modbus_read_registers(**mb, 149, 2, regs); },
         false},
        {"input regs, whole range", [&] { return modbus_read_input_registers(**mb, 10, 5, regs); },
         true},
        {"input regs, across the start",
         [&] { return modbus_read_input_registers(**mb, 9, 2, regs); }, false},
        {"coils, whole range", [&] { return modbus_read_bits(**mb, 8, 8, bits); }, true},
        {"coils, after the end", [&] { return modbus_read_bits(**mb, 16, 1, bits); }, false},
        {"inputs, none mapped", [&] { return modbus_read_input_bits(**mb, 0, 1, bits); }, false},
        {"write register, outside", [&] { return modbus_write_register(**mb, 150, 1); }, false},
        {"write registers, across the end",
         [&] { return modbus_write_registers(**mb, 149, 2, regs); }, false},
        {"write coil, outside", [&] { return modbus_write_bit(**mb, 7, 1); }, false},
        {"write register, inside", [&] { return modbus_write_register(**mb, 100, 1); }, true},
    };
    for (const Case& c : cases) {
        // Cleared so that an error code left by an earlier case cannot satisfy the check below.
        errno = 0;
        const int rc = c.call();
        if (c.served) {
            EXPECT_GT(rc, 0) << c.what << ": " << modbus_strerror(errno);
        } else {
            EXPECT_EQ(rc, -1) << c.what;
            // EMBXILADD is libmodbus's code for a received exception 2, illegal data address; a
            // timeout would also return -1 but with another errno.
            EXPECT_EQ(errno, EMBXILADD) << c.what << ": " << modbus_strerror(errno);
        }
    }
}

TEST_F(SimTest, WritesAreKept) {
    auto mb = Connect(StartSim({"--fixed", "--quiet"}));
    const uint16_t pair[] = {0x1234, 0xABCD};
    ASSERT_EQ(modbus_write_register(**mb, 20, 777), 1);
    ASSERT_EQ(modbus_write_registers(**mb, 30, 2, pair), 2);
    const uint8_t coils[] = {1, 1, 0};
    ASSERT_EQ(modbus_write_bit(**mb, 10, 1), 1);
    ASSERT_EQ(modbus_write_bits(**mb, 20, 3, coils), 3);

    uint16_t regs[12];
    // One read from 20 to 31 spans both writes: index 0 is register 20, indexes 10 and 11 are
    // registers 30 and 31. Index 1 is the untouched register 21, which must still hold its pattern
    // value.
    ASSERT_EQ(modbus_read_registers(**mb, 20, 12, regs), 12);
    EXPECT_EQ(regs[0], 777);
    EXPECT_EQ(regs[1], 21);
    EXPECT_EQ(regs[10], 0x1234);
    EXPECT_EQ(regs[11], 0xABCD);
    uint8_t bits[13];
    ASSERT_EQ(modbus_read_bits(**mb, 10, 13, bits), 13);
    // Index 0 is coil 10 and index 10 is coil 20. Both are even and start at 0 in the fixed map,
    // so a 1 there comes from the writes.
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[10], 1);
    EXPECT_EQ(bits[11], 1);
    EXPECT_EQ(bits[12], 0);
}

TEST_F(SimTest, OtherStationsGetNoAnswer) {
    const std::string path = StartSim({"--fixed", "--quiet", "--station", "5"});
    // The short timeout bounds the wait for the answer that must not come.
    ModbusClient mb(path, 5, 300ms);
    ASSERT_TRUE(mb.Connect());
    uint16_t regs[2];
    mb.SetStation(1);
    EXPECT_EQ(modbus_read_registers(*mb, 0, 2, regs), -1);
    // Silence is the expected result, so the error has to be a timeout and not a Modbus exception.
    EXPECT_EQ(errno, ETIMEDOUT);
    // The next request, right after, is served: it is not taken for station 1's reply.
    mb.SetStation(5);
    EXPECT_EQ(modbus_read_registers(*mb, 0, 2, regs), 2);
    EXPECT_EQ(modbus_write_register(*mb, 3, 9), 1);
}

TEST_F(SimTest, MovingValuesMove) {
    auto mb = Connect(StartSim({"--quiet", "--tick", "20"}));
    uint16_t first[7];
    uint16_t regs[7];
    ASSERT_EQ(modbus_read_registers(**mb, 0, 7, first), 7);
    // About 15 ticks of 20 ms; the check asks for more than 5, which leaves room for a slow
    // machine.
    std::this_thread::sleep_for(300ms);
    // The first sample came from the holding registers and this one from the input registers, so
    // the comparisons also need both tables to carry the same moving values.
    ASSERT_EQ(modbus_read_input_registers(**mb, 0, 7, regs), 7);
    // The subtraction is done in int; the cast brings it back to 16 bits so a counter that wraps
    // still gives the distance, as 4 - 65530 gives 10.
    EXPECT_GT(static_cast<uint16_t>(regs[0] - first[0]), 5) << "counter";
    const uint32_t ms = regs[4] | uint32_t{regs[5]} << 16;
    const uint32_t firstMs = first[4] | uint32_t{first[5]} << 16;
    EXPECT_GE(ms - firstMs, 200U) << "milliseconds, low word first";
    // Register 2 holds the float's low word, register 3 its high word.
    float sine = 0;
    const uint32_t bitsOfFloat = regs[2] | uint32_t{regs[3]} << 16;
    std::memcpy(&sine, &bitsOfFloat, sizeof sine);
    EXPECT_LE(std::fabs(sine), 100.0f);
    // A sine of 12.34 appears here as about 123; the tolerance of 1 covers rounding or truncation.
    EXPECT_NEAR(static_cast<int16_t>(regs[1]), sine * 10, 1.0) << "same sine as a 16-bit value";
    const uint16_t n = regs[0] % 10000;
    // One decimal digit per four bits: a counter of 51234 is reduced to 1234 and must read 0x1234.
    EXPECT_EQ(regs[6], (n / 1000) << 12 | (n / 100 % 10) << 8 | (n / 10 % 10) << 4 | n % 10)
        << "BCD of the counter";

    // Coils carry the counter's bits; read both within one tick.
    for (int attempt = 0; attempt < 20; ++attempt) {
        uint16_t before = 0;
        uint16_t after = 0;
        uint8_t coils[8];
        uint8_t inputs[8];
        ASSERT_EQ(modbus_read_registers(**mb, 0, 1, &before), 1);
        ASSERT_EQ(modbus_read_bits(**mb, 0, 8, coils), 8);
        ASSERT_EQ(modbus_read_input_bits(**mb, 0, 8, inputs), 8);
        ASSERT_EQ(modbus_read_registers(**mb, 0, 1, &after), 1);
        // The bit reads are separate requests, so the counter may step between them. Equal values
        // before and after show that they belong to one count; otherwise the round is repeated, up
        // to 20 times.
        if (before != after) {
            continue;
        }
        // Inputs are the inverse of the coils: a counter of 5 sets coils 0 and 2 and clears inputs
        // 0 and 2.
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(coils[k], (before >> k) & 1) << k;
            EXPECT_EQ(inputs[k], 1 - ((before >> k) & 1)) << k;
        }
        return;
    }
    ADD_FAILURE() << "never read the coils within one tick";
}

TEST_F(SimTest, ServesAGivenDevice) {
    // The test holds the master side of its own pty and gives the slave side to the simulator as
    // its device. The slave can be opened only after grantpt and unlockpt.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    EXPECT_EQ(
        StartSim({"--fixed", "--quiet", "--device", slave, "--baud", "19200", "--parity", "E"}),
        slave);
    {
        ModbusClient mb(slave, 1);
        // Takes the place of Connect: the path given above is not opened, and requests go through
        // the master side.
        mb.Borrow(master);
        uint16_t regs[3];
        ASSERT_EQ(modbus_read_registers(*mb, 7, 3, regs), 3);
        EXPECT_EQ(regs[2], 9);
    }
    // The client is gone by the end of the block and has left the borrowed descriptor open, so the
    // test closes it here.
    close(master);
}

TEST_F(SimTest, LinkNamesThePtyAndGoesOnExit) {
    const std::string link = dir_ / "sim0";
    const std::string path = StartSim({"--fixed", "--quiet", "--link", link});
    // readlink adds no terminator; the zeroed buffer and the size less one provide it.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    {
        auto mb = Connect(link);
        uint16_t reg = 0;
        EXPECT_EQ(modbus_read_registers(**mb, 5, 1, &reg), 1);
    }
    // The inner block has already closed the master, so the simulator is stopped with no client of
    // this test on its pty.
    EXPECT_EQ(sim_->Stop(SIGTERM), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0);
}

TEST_F(SimTest, StopsCleanlyOnSigint) {
    // Waits for the path line, so the signal is sent after the simulator has reported its start.
    StartSim({});
    EXPECT_EQ(sim_->Stop(SIGINT), 0);
}

TEST_F(SimTest, BadArgumentsExitWithTwo) {
    // Stations 0 and 248 lie just outside 1 to 247, "5" lacks the count, and 65535:2 runs past the
    // last address, 65535. Both options of the --device and --link pair are well formed; it is the
    // combination that is refused.
    const std::vector<std::vector<std::string>> cases = {
        {"--station", "0"}, {"--station", "248"},
        {"--coils", "5"},   {"--coils", "65535:2"},
        {"--parity", "X"},  {"--baud", "fast"},
        {"--bogus"},        {"--device", "/x", "--link", "/y"},
        {"extra"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{TORVANE_SIM_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string err = dir_ / "bad.err";
        // Removes the previous case's output, so the text found below comes from this run.
        unlink(err.c_str());
        ChildProcess sim(argv, err);
        EXPECT_EQ(sim.Wait(), 2) << args[0];
        EXPECT_NE(ReadFile(err).find(args[0]), std::string::npos) << ReadFile(err);
    }
}

TEST_F(SimTest, MissingDeviceExitsWithOne) {
    ChildProcess sim({TORVANE_SIM_EXE, "--device", dir_ / "none"}, dir_ / "err");
    // A device that cannot be opened exits with 1, distinct from the 2 for bad arguments.
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(ReadFile(dir_ / "err").find("none"), std::string::npos);
}

}  // namespace
}  // namespace torvane::simtest
