// Station health on a real, paced line between the loaded module and a slave (torvane-sim and
// Debian's pymodbus), read through the diagnostics interface: each fault injected on the line
// moves the counter of its kind and no other, and a demoted station is left alone until its
// time is up.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "raw_port.h"
#include "tests/reliability/line_rig.h"
#include "tests/reliability/loaded_driver.h"
#include "tests/reliability/test_helpers.h"
#include "tests/support/scoped_variable.h"
#include "torvane/diagnostics_interface.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kTimeoutMs = 200;

// The counters that tell the exchanges apart.
constexpr std::uint32_t StationHealth::*kCounters[] = {
    &StationHealth::requests,         &StationHealth::goodReplies,
    &StationHealth::timeouts,         &StationHealth::crcErrors,
    &StationHealth::malformedReplies, &StationHealth::otherStationReplies,
    &StationHealth::exceptions,       &StationHealth::failedWrites};
// Runs parallel to kCounters: the test uses one index for both, so an entry added to or moved in
// one needs the same change in the other.
constexpr const char* kCounterNames[] = {"requests",  "good",  "timeouts",   "crc",
                                         "malformed", "other", "exceptions", "failed writes"};

// Runs each test once per slave kind, with a fresh line, driver and diagnostics pointer. Reads and
// writes go through the driver interface while Health looks at station 1 through the diagnostics
// interface of the same object, so a test can compare counters around a single exchange.
class HealthLine : public testing::TestWithParam<SlaveKind> {
protected:
    void SetUp() override { Start(); }

    void Start() {
        // The rig comes first because the driver needs its port path. As members are destroyed in
        // reverse order, the line also outlives the driver.
        rig = std::make_unique<LineRig>(GetParam());
        driver = std::make_unique<LoadedDriver>(5, rig->Port(), kTimeoutMs);
        ASSERT_EQ(driver->Open(), 1);
        void* found = nullptr;
        ASSERT_EQ((*driver)->QueryInterface(IID_ITorvaneDiagnostics, &found), S_OK);
        diagnostics = static_cast<ITorvaneDiagnostics*>(found);
    }

    void TearDown() override {
        // Runs before the members are destroyed, so the reference from QueryInterface is given
        // back while the driver still exists. The pointer is still null if Start failed early,
        // because TearDown runs even then.
        if (diagnostics != nullptr) diagnostics->Release();
    }

    StationHealth Health() {
        StationHealth health{};
        health.size = sizeof(health);
        const HRESULT result = diagnostics->GetStationHealth(1, &health);
        EXPECT_TRUE(result == S_OK || result == S_FALSE) << result;  // S_FALSE: not seen yet
        return health;
    }

    TagAddress Tag(const std::string& text) { return ParsedTag(**driver, text, DT_USHORT); }

    std::int32_t Read(TagAddress tag) {
        const std::int32_t station = 1;
        TagValue value{};
        return (*driver)->ReadTag(&station, &tag, &value);
    }

    std::int32_t Write(TagAddress tag, std::uint16_t value) {
        const std::int32_t station = 1;
        TagValue record{};
        record.ushortValue = value;
        return (*driver)->WriteTag(&station, &tag, &record);
    }

    // Waiting for "ok" puts the fault in place before the next exchange. The rows never clear a
    // fault, so they rely on each one being used up by a single exchange.
    void Inject(const std::string& command) { ASSERT_EQ(rig->Control(command), "ok") << command; }

    std::unique_ptr<LineRig> rig;
    std::unique_ptr<LoadedDriver> driver;
    ITorvaneDiagnostics* diagnostics = nullptr;
};

struct FaultRow {
    const char* fault;
    std::function<void()> exchange;
    std::vector<std::uint32_t StationHealth::*> moved;  // each by one, with requests
    std::int32_t lastFault;
};

TEST_P(HealthLine, EachFaultMovesItsOwnCounter) {
    const TagAddress mapped = Tag("4x1");
    const TagAddress unmapped = Tag("4x1001");
    // Registering here keeps these first reads out of the rows. Even the unmapped tag succeeds
    // now; its exception comes with the first read that really sends a request.
    EXPECT_EQ(Read(mapped), 1);  // registration: nothing sent
    EXPECT_EQ(Read(unmapped), 1);

    // Every row must cost exactly one request, since the loop below expects that counter to move
    // by one each time.
    const FaultRow rows[] = {
        {"good reply", [&] { EXPECT_EQ(Read(mapped), 1); }, {&StationHealth::goodReplies}, LF_NONE},
        {"silent device",
         [&] {
             Inject("drop");
             EXPECT_EQ(Read(mapped), 0);
         },
         {&StationHealth::timeouts},
         LF_TIMEOUT},
        {"flipped bit",
         [&] {
             Inject("flip 4 3");
             EXPECT_EQ(Read(mapped), 0);
         },
         {&StationHealth::crcErrors},
         LF_CRC},
        {"reply cut short",
         [&] {
             Inject("cut 5");
             EXPECT_EQ(Read(mapped), 0);
         },
         {&StationHealth::malformedReplies},
         LF_MALFORMED},
        {"exception reply",
         [&] { EXPECT_EQ(Read(unmapped), 0); },
         {&StationHealth::exceptions},
         LF_EXCEPTION},
        {"reply from another station",
         [&] {
             // The test plays the device: station 2 answers, CRC good.
             rig->StopSlave(SIGTERM);
             // Opened after the slave has stopped, so that two devices do not answer on the same
             // line.
             torvane::simtest::RawPort device(rig->DeviceEnd());
             std::atomic<bool> done{false};
             // Read blocks this thread until the exchange ends, so the answer has to come from
             // another one.
             std::thread answer([&] {
                 while (!done) {
                     // A register read request is 8 bytes long. The 50 ms limit lets the loop look
                     // at done again when nothing arrives.
                     if (device.ReadCount(8, 50ms).bytes.size() == 8)
                         device.Write({0x02, 0x03, 0x02, 0x12, 0x34, 0xF1, 0x33});
                 }
             });
             EXPECT_EQ(Read(mapped), 0);
             // The thread uses the port, so it is joined before the port closes, and the port
             // closes before the slave takes the line back.
             done = true;
             answer.join();
             device.Close();
             rig->StartSlave();
         },
         {&StationHealth::otherStationReplies},
         LF_OTHER_STATION},
        {"write confirmation lost",
         [&] {
             Inject("drop");
             // Writes the value the register already holds, so its content is the same whether or
             // not the device carried out the write.
             EXPECT_EQ(Write(mapped, rig->Holding(0)), 0);
         },
         {&StationHealth::timeouts, &StationHealth::failedWrites},
         LF_TIMEOUT},
    };
    for (const FaultRow& row : rows) {
        const std::string where = (testing::Message() << row.fault).GetString();
        const StationHealth before = Health();
        row.exchange();
        const StationHealth after = Health();
        for (std::size_t i = 0; i < std::size(kCounters); ++i) {
            const auto counter = kCounters[i];
            bool moves = counter == &StationHealth::requests;
            for (const auto m : row.moved) moves = moves || m == counter;
            // For the lost write confirmation, requests, timeouts and failed writes must each rise
            // by 1 and the other five stay put. The subtraction is unsigned, so a counter that
            // fell would show up as a huge difference.
            EXPECT_EQ(after.*counter - before.*counter, moves ? 1u : 0u)
                << kCounterNames[i] << where;
        }
        if (row.lastFault != LF_NONE) {
            EXPECT_EQ(after.lastFault, row.lastFault) << where;
            // The failures follow one another after the good reply, so the count climbs from 1 to
            // 6 over the rows. A station demoted on the way would be refused without a request and
            // break the requests check.
            EXPECT_EQ(after.consecutiveFailures, before.consecutiveFailures + 1) << where;
        } else {
            EXPECT_EQ(after.consecutiveFailures, 0u) << where;
            EXPECT_GT(after.lastResponseMs, 0u)
                << where;  // 7 bytes back at 9600 take more than 7 ms
        }
    }
    // The exception row is followed by two other faults, so this also shows that they leave the
    // last exception code alone.
    EXPECT_EQ(Health().lastExceptionCode, 2);
}

TEST_P(HealthLine, DemotedStationIsLeftAloneAndReadAgainOnceBack) {
    ScopedVariable after("TORVANE_DEMOTE_AFTER", "2");
    ScopedVariable forMs("TORVANE_DEMOTE_FOR_MS", "1500");
    // Start has already opened the device, so it is closed and opened again with the demotion
    // variables set.
    ASSERT_EQ((*driver)->CloseDevice(0), 1);
    ASSERT_EQ(driver->Open(), 1);
    const TagAddress tags[] = {Tag("4x1"), Tag("4x2"), Tag("4x3"), Tag("4x4")};
    for (const auto& tag : tags) EXPECT_EQ(Read(tag), 1);

    rig->StopSlave(SIGTERM);
    // Of these 16 reads, the first two go out and time out, which demotes the station; the other
    // 14 are refused. The loop has to end within the 1500 ms, or a further request would go out
    // and upset the counts below.
    for (int scan = 0; scan < 4; ++scan)
        for (const auto& tag : tags) EXPECT_EQ(Read(tag), 0);
    StationHealth health = Health();
    EXPECT_EQ(health.demoted, 1u);
    EXPECT_EQ(health.demotions, 1u);
    EXPECT_EQ(health.requests, 2u);  // the rest was refused without a request
    EXPECT_EQ(health.lastFault, LF_DEMOTED);

    // Back on the line: scans every 300 ms read it again once the time is up.
    rig->StartSlave();
    int scans = 0;
    // Reads are refused until the demotion ends. At one read per 300 ms that takes at most 1500 /
    // 300 + 1 = 6 waits; the cap of 20 keeps a station that never returns from hanging the test.
    while (Read(tags[0]) == 0 && scans < 20) {
        std::this_thread::sleep_for(300ms);
        ++scans;
    }
    health = Health();
    EXPECT_EQ(health.demoted, 0u);
    EXPECT_LE(scans, 1500 / 300 + 1);
    // Two requests before the demotion plus the one that brought the station back: the refused
    // polls added none. The snapshot was taken before the reads below, so they are not counted in
    // it.
    EXPECT_EQ(health.requests, 3u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(Read(tags[i]), 1) << i;  // from the block just polled
}

INSTANTIATE_TEST_SUITE_P(Slaves, HealthLine, testing::Values(SlaveKind::kSim, SlaveKind::kPymodbus),
                         [](const testing::TestParamInfo<SlaveKind>& info) {
                             // Test names may hold only letters, digits and underscores, hence no
                             // hyphen in the simulator's name.
                             return info.param == SlaveKind::kSim ? "torvane_sim" : "pymodbus";
                         });

}  // namespace
