// Eight ports, each on its own pty with torvane-sim, driven at once from eight threads through
// the loaded module (frame reply end): every value right, every open and close answered; then
// four threads opening and closing their ports over and over. Runs under ThreadSanitizer too.
#include "tests/reliability/port_threads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "tests/reliability/loaded_driver.h"
#include "tests/reliability/soak_counts.h"
#include "tests/reliability/test_helpers.h"
#include "tests/support/scoped_variable.h"

namespace {

using torvane::simtest::ChildProcess;
using torvane::simtest::TempDir;

constexpr std::size_t kPorts = 8;
constexpr std::uint32_t kBaud38400 = 9;

class PortThreads : public testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kPorts; ++i) {
            sims.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
                TORVANE_SIM_EXE, "--baud", "38400", "--fixed", "--quiet"}));
            const auto line = sims.back()->ReadLine(std::chrono::seconds(20));
            ASSERT_TRUE(line && line->rfind("pty ", 0) == 0);
            // Ports COM11.. : every driver is made here, before any thread reads a setting.
            drivers.push_back(std::make_unique<LoadedDriver>(static_cast<std::int16_t>(10 + i),
                                                             line->substr(4), 500, kBaud38400));
        }
    }

    std::vector<std::unique_ptr<ChildProcess>> sims;
    std::vector<std::unique_ptr<LoadedDriver>> drivers;
};

TEST_F(PortThreads, ScanEveryPortAtOnce) {
    const ScopedVariable frameEnd("TORVANE_REPLY_END", "frame");  // read at each OpenDevice
    const int cycles = static_cast<int>(SoakCount(3, 100));
    const auto runs = port_threads::OnePerPort(kPorts, [&](std::size_t i) {
        return port_threads::Scan(**drivers[i], drivers[i]->config, cycles, 4);
    });
    for (std::size_t i = 0; i < kPorts; ++i) {
        const std::string where = "port " + std::to_string(i);
        EXPECT_EQ(runs[i].reads, cycles * 4L * port_threads::kTags) << where;
        EXPECT_EQ(runs[i].wrong, 0) << where;
        EXPECT_EQ(runs[i].failedOpens, 0) << where;
    }
}

TEST_F(PortThreads, OpenAndCloseOnFourThreads) {
    const int before = OpenDescriptors();
    const int cycles = static_cast<int>(SoakCount(1'000, 10'000));
    const auto runs = port_threads::OnePerPort(4, [&](std::size_t i) {
        return port_threads::OpenClose(**drivers[i], drivers[i]->config, cycles);
    });
    for (const auto& run : runs) EXPECT_EQ(run.failedOpens, 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
