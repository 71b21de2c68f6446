// Faults injected on a real, paced serial line between the loaded module and a slave
// (torvane-sim, and Debian's pymodbus as an independent peer), with either reply end. For every
// fault each call returns within the hang bound with the module's status text, no successful
// read delivers a wrong value, and the first clean scan after the fault reads the right values;
// the frame reply end gives each row the statuses of the silence reply end. How long the rows
// take in either reply end is measured by bench/fault_bench.py.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "raw_port.h"
#include "tests/reliability/line_rig.h"
#include "tests/reliability/loaded_driver.h"
#include "tests/reliability/test_helpers.h"
#include "tests/support/scoped_variable.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kTimeoutMs = 200;
// The send time-out, the first-byte polls, the RTS turnaround, and the collection: at most
// 256 bytes in chunk reads of a 10 ms sleep and at most 30 ms each, all but the last two full
// on a line whose bytes come back to back.
constexpr long kCallBoundMs = 2000 + (kTimeoutMs / 10 + 1) * 10 + 5 + 27 * 40;
// Only a hang bound: a call takes a few hundred ms; a loaded machine may stretch that.
constexpr long kHangCheckMs = 3 * kCallBoundMs;

std::string CodeName(const std::string& text) {
    static const char* const kNames[] = {"ST_OK",           "ST_INIT_FAILED", "ST_BAD_STATION",
                                         "ST_BAD_REGISTER", "ST_BAD_TYPE",    "ST_READ_FAILED",
                                         "ST_WRITE_FAILED", "ST_TIMEOUT",     "ST_UNKNOWN"};
    for (int code = 0; code < kStatusTextCount; ++code)
        if (text == kStatusTexts[code]) return kNames[code];
    return "?";
}

struct RowReport {
    std::string fault;
    int calls = 0;
    int failed = 0;
    std::set<std::string> statuses;
    long longestMs = 0;
    bool recovered = false;
};

using FaultLineParam = std::tuple<SlaveKind, const char*>;

// The rows of the silence reply end, per slave, for the frame reply end to be held against.
std::map<SlaveKind, std::vector<RowReport>>& SilenceRows() {
    static std::map<SlaveKind, std::vector<RowReport>> rows;
    return rows;
}

class FaultLine : public testing::TestWithParam<FaultLineParam> {
protected:
    void SetUp() override {
        replyEnd.emplace("TORVANE_REPLY_END", std::get<1>(GetParam()));
        rig = std::make_unique<LineRig>(std::get<0>(GetParam()));
        driver = std::make_unique<LoadedDriver>(4, rig->Port(), kTimeoutMs);
        ASSERT_EQ(driver->Open(), 1);
        for (int i = 1; i <= 8; ++i) scan.push_back(Tag("4x" + std::to_string(i), DT_USHORT));
        for (int i = 1; i <= 8; ++i) scan.push_back(Tag("0x" + std::to_string(i), DT_BIT));
        row = RowReport{};
        row.fault = "registration";
        Scan();
        ASSERT_TRUE(CleanScan());
    }

    void TearDown() override {
        std::printf("\nreply end %s\n%-32s %5s %6s %-32s %8s %s\n", std::get<1>(GetParam()),
                    "fault", "calls", "failed", "statuses", "longest", "first clean scan");
        for (const RowReport& r : reports) {
            std::string statuses;
            for (const std::string& s : r.statuses) statuses += (statuses.empty() ? "" : " ") + s;
            std::printf("%-32s %5d %6d %-32s %5ld ms %s\n", r.fault.c_str(), r.calls, r.failed,
                        statuses.c_str(), r.longestMs, r.recovered ? "right" : "WRONG");
        }
        CompareWithSilence();
    }

    // Frame rows against the silence rows of the same slave, when those ran before.
    void CompareWithSilence() {
        const SlaveKind slave = std::get<0>(GetParam());
        if (std::string(std::get<1>(GetParam())) == "silence") {
            SilenceRows()[slave] = reports;
            return;
        }
        const auto silence = SilenceRows().find(slave);
        if (silence == SilenceRows().end()) return;
        ASSERT_EQ(silence->second.size(), reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const RowReport& frame = reports[i];
            const RowReport& before = silence->second[i];
            // The frame reply end reads through a line that never falls silent, which fails
            // the silence reply end at each exchange's bound; it fails no read more.
            EXPECT_LE(frame.failed, before.failed) << frame.fault;
            if (frame.failed == before.failed) {
                EXPECT_EQ(frame.statuses, before.statuses) << frame.fault;
            }
        }
    }

    TagAddress Tag(const std::string& text, std::int16_t dataType) {
        return ParsedTag(**driver, text, dataType);
    }

    // What a successful read of the tag must deliver.
    std::int32_t Expected(const TagAddress& tag) const {
        const int a = tag.address - 1;
        if (tag.area == AREA_COILS) return rig->Coil(a);
        const auto offset = written.find(a);
        return rig->Holding(a) + (offset == written.end() ? 0 : offset->second);
    }

    static std::int32_t Delivered(const TagAddress& tag, const TagValue& value) {
        return tag.area == AREA_COILS ? value.bitValue : value.ushortValue;
    }

    // Checks and counts one call: within the bound, 1 with "OK" or 0 with `failure`.
    void Count(const CallOutcome& call, StatusCode failure) {
        ++row.calls;
        row.longestMs = std::max(row.longestMs, call.ms);
        row.statuses.insert(CodeName(call.status));
        EXPECT_LE(call.ms, kHangCheckMs) << row.fault;
        if (call.result == 1) {
            EXPECT_EQ(call.status, kStatusTexts[ST_OK]) << row.fault;
        } else {
            ++row.failed;
            EXPECT_EQ(call.result, 0) << row.fault;
            EXPECT_EQ(call.status, kStatusTexts[failure]) << row.fault;
        }
    }

    // One read; a delivered value must be right. Returns whether the read succeeded.
    bool Read(TagAddress tag) {
        const std::int32_t station = 1;
        TagValue value{};
        const CallOutcome call =
            Timed(*driver, [&] { return (*driver)->ReadTag(&station, &tag, &value); });
        Count(call, ST_READ_FAILED);
        if (call.result == 1 && registered.insert(Key(tag)).second) return true;  // first read
        if (call.result == 1) {
            EXPECT_EQ(Delivered(tag, value), Expected(tag)) << row.fault;
        }
        return call.result == 1 && Delivered(tag, value) == Expected(tag);
    }

    std::int32_t Write(TagAddress tag, std::uint16_t value) {
        const std::int32_t station = 1;
        TagValue record{};
        record.ushortValue = value;
        const CallOutcome call =
            Timed(*driver, [&] { return (*driver)->WriteTag(&station, &tag, &record); });
        Count(call, ST_WRITE_FAILED);
        return call.result;
    }

    void Scan() {
        for (const TagAddress& tag : scan) Read(tag);
    }

    bool CleanScan() {
        bool right = true;
        for (const TagAddress& tag : scan) right = Read(tag) && right;
        return right;
    }

    // Runs the fault, then a clean scan that must read everything right.
    void Row(const char* fault, bool mustFail, const std::function<void()>& faultPhase) {
        row = RowReport{};
        row.fault = fault;
        faultPhase();
        const int faultCalls = row.calls;
        const int faultFailures = row.failed;
        row.recovered = CleanScan();
        row.calls = faultCalls;
        row.failed = faultFailures;
        EXPECT_TRUE(row.recovered) << fault;
        if (mustFail) {
            EXPECT_GT(row.failed, 0) << fault;
        }
        reports.push_back(row);
    }

    void Inject(const std::string& command) { ASSERT_EQ(rig->Control(command), "ok") << command; }

    static std::int64_t Key(const TagAddress& tag) {
        return std::int64_t{tag.area} << 40 | std::int64_t{tag.length} << 32 |
               static_cast<std::uint32_t>(tag.address);
    }

    std::unique_ptr<LineRig> rig;
    std::unique_ptr<LoadedDriver> driver;
    std::vector<TagAddress> scan;
    std::set<std::int64_t> registered;
    std::map<int, int> written;  // offsets written to holding registers by the write rows
    RowReport row;
    std::vector<RowReport> reports;
    std::optional<ScopedVariable> replyEnd;
};

TEST_P(FaultLine, EveryFaultIsBoundedAndRecovered) {
    const TagAddress first = scan[0];
    const TagAddress last = scan[7];

    Row("silent device", true, [&] {
        Inject("drop");
        Scan();
    });
    Row("noise before the reply", false, [&] {
        Inject("noise-before 24");
        Scan();
    });
    Row("noise after the reply", false, [&] {
        Inject("noise-after 24");
        Scan();
    });
    Row("reply cut short", true, [&] {
        Inject("cut 5");
        Scan();
    });
    Row("flipped bit (CRC error)", true, [&] {
        Inject("flip 4 3");
        Scan();
    });
    Row("exception reply", true, [&] {
        const TagAddress unmapped = Tag("4x1001", DT_USHORT);
        Read(unmapped);  // registers it
        Read(unmapped);
    });
    Row("reply from another station", true, [&] {
        // The test plays the device: station 2 answers every request, CRC good.
        rig->StopSlave(SIGTERM);
        torvane::simtest::RawPort device(rig->DeviceEnd());
        std::atomic<bool> done{false};
        std::thread answer([&] {
            std::vector<std::uint8_t> request;  // a request may straddle two reads
            while (!done) {
                const auto got = device.ReadCount(8 - request.size(), 50ms).bytes;
                request.insert(request.end(), got.begin(), got.end());
                if (request.size() < 8) continue;
                device.Write({0x02, 0x03, 0x02, 0x12, 0x34, 0xF1, 0x33});
                request.clear();
            }
        });
        Scan();
        done = true;
        answer.join();
        device.Close();
        rig->StartSlave();
    });
    Row("line never falls silent", false, [&] {
        Inject("chatter");
        for (int i = 0; i < 3; ++i) {
            Read(first);
            std::this_thread::sleep_for(300ms);  // the host's scan period
        }
        Inject("clear");
    });
    Row("slave killed mid-reply", true, [&] {
        const TagAddress block = Tag("4x1,32", DT_USHORT);
        Read(block);  // registers it
        Inject("cut 30");
        std::thread kill([&] {
            std::this_thread::sleep_for(40ms);
            rig->StopSlave(SIGKILL);
        });
        Read(block);
        kill.join();
        Scan();
        rig->StartSlave();
    });
    Row("slave restarted", true, [&] {
        rig->StopSlave(SIGTERM);
        Scan();
        rig->StartSlave();
    });
    Row("device node gone and back", true, [&] {
        rig->StopLine();
        Scan();
        EXPECT_EQ((*driver)->CloseDevice(0), 1);
        const CallOutcome gone = Timed(*driver, [&] { return driver->Open(); });
        Count(gone, ST_INIT_FAILED);
        EXPECT_EQ(gone.result, 0);
        rig->StartLine();
        rig->StartSlave();
        EXPECT_EQ((*driver)->CloseDevice(0), 1);
        const CallOutcome back = Timed(*driver, [&] { return driver->Open(); });
        Count(back, ST_INIT_FAILED);
        EXPECT_EQ(back.result, 1);
    });
    Row("write: confirmation lost", true, [&] {
        Inject("drop");
        EXPECT_EQ(Write(last, 1234), 0);
        written[7] = 1234 - rig->Holding(7);  // the device took it
        Read(last);
        EXPECT_EQ(Write(last, rig->Holding(7)), 1);
        written.erase(7);
    });
    Row("write: confirmation damaged", true, [&] {
        Inject("flip 4 0");
        EXPECT_EQ(Write(last, 4321), 0);
        written[7] = 4321 - rig->Holding(7);
        Read(last);
        EXPECT_EQ(Write(last, rig->Holding(7)), 1);
        written.erase(7);
    });
}

INSTANTIATE_TEST_SUITE_P(Slaves, FaultLine,
                         testing::Combine(testing::Values(SlaveKind::kSim, SlaveKind::kPymodbus),
                                          testing::Values("silence", "frame")),
                         [](const testing::TestParamInfo<FaultLineParam>& info) {
                             return std::string(std::get<0>(info.param) == SlaveKind::kSim
                                                    ? "torvane_sim_"
                                                    : "pymodbus_") +
                                    std::get<1>(info.param);
                         });

}  // namespace
