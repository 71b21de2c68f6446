// Devices as they are, on a real pty: torvane-sim with holes in its map, a request-size limit
// or replies lost on the line, read by the loaded module with the request path settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "tests/reliability/loaded_driver.h"
#include "tests/reliability/test_helpers.h"
#include "tests/support/scoped_variable.h"
#include "torvane/diagnostics_interface.h"

namespace {

using torvane::simtest::ChildProcess;
using torvane::simtest::TempDir;

// Each test calls Start itself, since the quirks and settings differ from test to test. Tags then
// builds the tags to read, Scan reads them one by one through the driver, and Health takes a
// snapshot of station 1's counters to show how the values were obtained.
class DeviceQuirks : public testing::Test {
protected:
    // Starts torvane-sim (fixed map: holding register i = i) with `quirks`, then the driver.
    void Start(std::vector<std::string> quirks,
               std::vector<std::pair<const char*, const char*>> settings) {
        std::vector<std::string> args{TORVANE_SIM_EXE, "--fixed", "--quiet"};
        args.insert(args.end(), quirks.begin(), quirks.end());
        sim = std::make_unique<ChildProcess>(args, dir / "sim.err");
        const auto line = sim->ReadLine();
        // rfind with position 0 is a prefix test. What follows the four characters of "pty " is
        // the path that the driver opens.
        ASSERT_TRUE(line && line->rfind("pty ", 0) == 0) << "torvane-sim did not start";
        // The variables are set before the driver is created and opened, and env keeps them set
        // while it runs.
        for (const auto& [name, value] : settings)
            env.push_back(std::make_unique<ScopedVariable>(name, value));
        driver = std::make_unique<LoadedDriver>(6, line->substr(4), 100);
        ASSERT_EQ(driver->Open(), 1);
    }

    std::vector<TagAddress> Tags(int first, int last, std::vector<int> skip = {}) {
        std::vector<TagAddress> tags;
        for (int a = first; a <= last; ++a) {
            if (std::find(skip.begin(), skip.end(), a) == skip.end())
                tags.push_back(ParsedTag(**driver, "4x" + std::to_string(a), DT_USHORT));
        }
        return tags;
    }

    // The value of each tag, -1 where the read failed.
    std::vector<int> Scan(const std::vector<TagAddress>& tags) {
        std::vector<int> values;
        for (TagAddress tag : tags) {
            const std::int32_t station = 1;
            TagValue value{};
            // A register value lies in 0 to 65535, so -1 cannot be mistaken for one.
            values.push_back((*driver)->ReadTag(&station, &tag, &value) == 1 ? value.ushortValue
                                                                             : -1);
        }
        return values;
    }

    StationHealth Health() {
        void* found = nullptr;
        EXPECT_EQ((*driver)->QueryInterface(IID_ITorvaneDiagnostics, &found), S_OK);
        auto* diagnostics = static_cast<ITorvaneDiagnostics*>(found);
        StationHealth health{};
        health.size = sizeof(health);
        diagnostics->GetStationHealth(1, &health);
        diagnostics->Release();
        return health;
    }

    // Members are destroyed in reverse order: the driver goes first, while its variables and the
    // simulator at the other end still exist.
    TempDir dir;
    std::unique_ptr<ChildProcess> sim;
    std::vector<std::unique_ptr<ScopedVariable>> env;
    std::unique_ptr<LoadedDriver> driver;
};

TEST_F(DeviceQuirks, HolesAreReadAroundFromTheThirdScan) {
    // 4x6 is a hole between registered tags; 4x13 is a hole that is itself registered.
    Start({"--holes", "5,12"}, {{"TORVANE_BLOCK_PLAN", "wire"}});
    // Tag numbers start at 1 and registers at 0, so holes 5 and 12 are 4x6 and 4x13. The expected
    // values are 0 to 4, then 6 to 11, then -1 for 4x13.
    const auto tags = Tags(1, 13, {6});
    std::vector<int> expected;
    for (int a = 1; a <= 13; ++a)
        if (a != 6) expected.push_back(a == 13 ? -1 : a - 1);
    Scan(tags);
    Scan(tags);
    for (int scan = 3; scan <= 5; ++scan) EXPECT_EQ(Scan(tags), expected) << "scan " << scan;
    const StationHealth health = Health();
    EXPECT_EQ(health.lastExceptionCode, 2);
    EXPECT_GE(health.splits, 2u);
}

TEST_F(DeviceQuirks, SizeLimitedDeviceReadsFromTheThirdScan) {
    Start({"--max-quantity", "16"}, {{"TORVANE_BLOCK_PLAN", "wire"}});
    // These 120 adjacent registers exceed the limit of 16, so reading them takes at least 8
    // requests.
    const auto tags = Tags(1, 120);
    std::vector<int> expected;
    for (int a = 0; a < 120; ++a) expected.push_back(a);
    Scan(tags);
    Scan(tags);
    EXPECT_EQ(Scan(tags), expected);
    EXPECT_EQ(Scan(tags), expected);
}

TEST_F(DeviceQuirks, RetriesHideLostReplies) {
    // The seed fixes which requests go unanswered.
    struct Case {
        const char* retries;
        int atMost;  // failed reads of 200
        int atLeast;
    };
    // If 20 is a percentage, 200 reads without retries lose about 40; with two retries a read
    // fails when three replies in a row are lost, about 0.008 * 200 = 1.6 times.
    for (const Case c : {Case{"0", 60, 20}, Case{"2", 4, 0}}) {
        Start({"--drop-replies", "20", "--seed", "7"}, {{"TORVANE_RETRIES", c.retries}});
        const auto tags = Tags(1, 1);
        Scan(tags);
        int failed = 0;
        for (int i = 0; i < 200; ++i) failed += Scan(tags)[0] == -1 ? 1 : 0;
        EXPECT_LE(failed, c.atMost) << "Retries=" << c.retries;
        EXPECT_GE(failed, c.atLeast) << "Retries=" << c.retries;
        // A low failure count could also mean that few replies were lost; the retry counter rules
        // that out.
        if (std::string(c.retries) == "2") {
            EXPECT_GT(Health().retries, 20u);
        }
        // The next Start sets the same variable and starts another simulator, so this round is
        // taken down first, beginning with the driver that uses the line.
        driver.reset();
        env.clear();
        sim->Stop();
    }
}

}  // namespace
