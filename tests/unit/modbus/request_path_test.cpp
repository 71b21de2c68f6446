// The request path settings on the fake line: blocks planned for the wire, what refusals teach
// it, retries of failed exchanges and the silence before each request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_variable.h"
#include "tests/unit/modbus/line_fixture.h"

namespace {

using testing::ElementsAre;

class RequestPathTest : public DriverOnLine {
protected:
    // Last set, first restored: a variable set twice gets back what it had before the first.
    ~RequestPathTest() override {
        while (!env.empty()) env.pop_back();
    }

    // Sets the variables and opens the driver again, so that it reads them.
    void Reopen(std::vector<std::pair<const char*, const char*>> variables) {
        for (const auto& [name, value] : variables)
            env.push_back(std::make_unique<ScopedVariable>(name, value));
        driver.CloseDevice(0);
        ASSERT_EQ(driver.OpenDevice(&config), 1);
    }

    std::vector<TagAddress> Tags(const std::vector<int>& addresses) {
        std::vector<TagAddress> tags;
        for (int a : addresses) tags.push_back(Tag(("4x" + std::to_string(a)).c_str(), DT_USHORT));
        return tags;
    }

    // Reads every tag once; the values of those that read, -1 for those that failed.
    std::vector<int> Scan(const std::vector<TagAddress>& tags) {
        std::vector<int> values;
        for (const TagAddress& tag : tags) {
            TagValue value{};
            values.push_back(Read(tag, value) == 1 ? value.ushortValue : -1);
        }
        return values;
    }

    // Holding register a (0-based) holds 1000 + a + 1, the value Values gives for tag a + 1.
    void FillHolding() {
        for (std::uint32_t a = 0; a < FakeSlave::kItems; ++a)
            slave.holding[a] = static_cast<std::uint16_t>(1000 + a + 1);
    }

    StationHealth Health() {
        StationHealth health{};
        driver.health.Read(1, fake.Now(), health);
        return health;
    }

    std::vector<std::unique_ptr<ScopedVariable>> env;
};

std::vector<int> Values(const std::vector<int>& addresses) {
    std::vector<int> values;
    for (int a : addresses) values.push_back(a < 0 ? -1 : 1000 + a);
    return values;
}

// Tags 1, 3, 5, ... up to `last`.
std::vector<int> Every2nd(int last) {
    std::vector<int> tags;
    for (int a = 1; a <= last; a += 2) tags.push_back(a);
    return tags;
}

ByteBuffer Holding(std::uint16_t first, std::uint16_t quantity) {
    const auto frame = modbus::ReadRequest(1, 3, first, quantity);
    return {frame.View().begin(), frame.View().end()};
}

struct HoleCase {
    const char* plan;
    std::vector<int> settled;  // from the first scan that polls
    std::uint32_t splits;
    std::vector<ByteBuffer> settledRequests;
};

class HolesTest : public RequestPathTest, public testing::WithParamInterface<HoleCase> {};

TEST_P(HolesTest, ReadableTagsReadFromTheFirstScanThatPolls) {
    const HoleCase& c = GetParam();
    FillHolding();
    slave.holes = {5, 12};  // 4x6 unregistered, 4x13 registered
    Reopen({{"TORVANE_BLOCK_PLAN", c.plan}});
    const auto tags = Tags({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13});
    Scan(tags);
    // Through the re-probes of the lessons learned in scan 2 (20 scans on, then 40 more):
    // learned again each time.
    const int probe = 2 + static_cast<int>(WireRules::kProbeScans);
    for (int scan = 2; scan <= probe + 50; ++scan) {
        ASSERT_EQ(Scan(tags), c.settled) << c.plan << " scan " << scan;
        const auto sent = Sent();
        if (scan >= 3 && scan != probe && scan != probe + 40) {
            EXPECT_EQ(sent, c.settledRequests) << c.plan << " scan " << scan;
        }
    }
    const StationHealth health = Health();
    EXPECT_EQ(health.splits, c.splits) << c.plan;
    EXPECT_EQ(health.lastExceptionCode, 2) << c.plan;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, HolesTest,
    testing::Values(HoleCase{"described", Values({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}),
                             0, std::vector<ByteBuffer>(12, Holding(0, 13))},
                    // each hole found by halving the refused read, at scan 2, 22 and 62
                    HoleCase{"wire",
                             Values({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, -1}),
                             6,
                             {Holding(0, 5), Holding(6, 6), Holding(12, 1)}}),
    [](const auto& info) { return std::string(info.param.plan); });

TEST_F(RequestPathTest, AOneOffRefusalTeachesNothing) {
    FillHolding();
    Reopen({{"TORVANE_BLOCK_PLAN", "wire"}});
    const std::vector<int> every2nd = Every2nd(120);
    const auto tags = Tags(every2nd);
    Scan(tags);
    Scan(tags);
    const std::size_t clean = Sent().size();
    for (const std::uint8_t code : {2, 3}) {
        slave.refuseOnce[slave.requests + 1] = code;
        EXPECT_EQ(Scan(tags), Values(every2nd)) << "exception " << int(code);
        EXPECT_EQ(Sent().size(), clean + 1) << "one repeat, exception " << int(code);
        EXPECT_EQ(Scan(tags), Values(every2nd));
        EXPECT_EQ(Sent().size(), clean) << "the plan as before";
    }
    EXPECT_EQ(Health().splits, 0u);
}

TEST_F(RequestPathTest, ADeviceCappedAt32ReadsInBlocksOf32) {
    // Every 2nd register of 240: 8 requests of 16 tags are the least.
    slave.maxQuantity = 32;
    FillHolding();
    Reopen({{"TORVANE_BLOCK_PLAN", "wire"}});
    const std::vector<int> every2nd = Every2nd(240);
    const auto tags = Tags(every2nd);
    Scan(tags);
    for (int scan = 2; scan <= 4; ++scan) {
        EXPECT_EQ(Scan(tags), Values(every2nd)) << "scan " << scan;
        const auto sent = Sent();
        if (scan > 2) {
            EXPECT_EQ(sent.size(), 8u) << "scan " << scan;
        }
    }
}

TEST_F(RequestPathTest, WirePlanTakesTheMeasuredTurnaround) {
    // 9600 baud: 20 registers cost 41.7 ms, more than a request with the assumed 5 ms
    // turnaround (25.8 ms), less than one with the turnaround this line shows.
    Reopen({{"TORVANE_BLOCK_PLAN", "wire"}});
    const auto tags = Tags({1, 22});
    std::vector<std::size_t> requests;
    for (int scan = 0; scan < 12; ++scan) {
        Scan(tags);
        requests.push_back(Sent().size());
    }
    const StationHealth health = Health();
    ASSERT_GT(health.meanResponseMs, 17u + 21u) << "line time plus 21 ms turnaround";
    EXPECT_EQ(requests, (std::vector<std::size_t>{0, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(RequestPathTest, SizeLimitedDeviceReadsFromTheFirstScanThatPolls) {
    slave.maxQuantity = 16;
    Reopen({{"TORVANE_BLOCK_PLAN", "wire"}});
    std::vector<TagAddress> tags;
    for (int a = 1; a <= 100; ++a)
        tags.push_back(Tag(("4x" + std::to_string(a)).c_str(), DT_USHORT));
    for (int a = 0; a < 100; ++a) slave.holding[a] = static_cast<std::uint16_t>(a + 1);
    Scan(tags);
    std::vector<int> expected;
    for (int a = 1; a <= 100; ++a) expected.push_back(a);
    EXPECT_EQ(Scan(tags), expected);
    Sent();
    EXPECT_EQ(Scan(tags), expected);
    const auto frames = Sent();
    EXPECT_EQ(frames.size(), 7u) << "100 registers in reads of 16 (after 64 and 32)";
    for (const auto& frame : frames) EXPECT_LE(frame[5], 16) << "quantity";
}

TEST_F(RequestPathTest, MaxRegistersCutsTheDescribedBlocksForACappedDevice) {
    // Joined one by one, 4x1..4x33 make a block of 33 registers, and the longs at 4x1, 4x3, ..
    // 4x33 one of 34: a device capped at 32 refuses both on every scan.
    slave.maxQuantity = 32;
    FillHolding();
    std::vector<TagAddress> words;
    std::vector<TagAddress> longs;
    for (int a = 1; a <= 33; ++a) {
        words.push_back(Tag(("4x" + std::to_string(a)).c_str(), DT_USHORT));
        if (a % 2 == 1) longs.push_back(Tag(("4x" + std::to_string(a)).c_str(), DT_LONG));
    }
    const auto scan = [&] {
        int failed = 0;
        for (const auto* tags : {&words, &longs}) {
            for (const TagAddress& tag : *tags) {
                TagValue value{};
                failed += Read(tag, value) == 1 ? 0 : 1;
            }
        }
        return failed;
    };
    for (const char* limit : {"125", "32"}) {
        Reopen({{"TORVANE_MAX_REGISTERS", limit}});
        driver.holdingWordCaches.Insert(1, nullptr);
        driver.holdingDwordCaches.Insert(1, nullptr);
        scan();
        Sent();
        const bool cut = std::string(limit) == "32";
        EXPECT_EQ(scan(), cut ? 0 : 33 + 17) << "MaxRegisters=" << limit;
        if (cut) {
            // The word poll of 4x1..4x32 also gives the longs at 4x1..4x31.
            EXPECT_THAT(Sent(), ElementsAre(Holding(0, 32), Holding(32, 1), Holding(32, 2)));
        }
    }
}

TEST_F(RequestPathTest, RetriesRepeatLineFailuresOnly) {
    struct Case {
        const char* retries;
        std::uint32_t dropEvery;
        int failedReads;  // of 100
        std::uint32_t retried;
    };
    const Case cases[] = {
        {"0", 5, 20, 0},
        {"2", 5, 0, 24},     // 124 requests, every 5th dropped
        {"2", 1, 100, 200},  // a dead station: three tries per read
    };
    int address = 1;
    for (const Case& c : cases) {
        Reopen({{"TORVANE_RETRIES", c.retries}});
        driver.health.Reset(-1);
        slave.dropEvery = c.dropEvery;
        slave.requests = 0;
        const auto tags = Tags({address});
        address += 50;
        Scan(tags);  // registers
        int failed = 0;
        for (int i = 0; i < 100; ++i) failed += Scan(tags)[0] == -1 ? 1 : 0;
        EXPECT_EQ(failed, c.failedReads) << c.retries << " every " << c.dropEvery;
        EXPECT_EQ(Health().retries, c.retried) << c.retries << " every " << c.dropEvery;
    }
    // An exception reply is an answer: never repeated.
    slave.dropEvery = 0;
    Sent();
    TagValue value{};
    Read(Record(AREA_HOLDING_REGS, 300, 1, DT_USHORT), value);  // registers
    EXPECT_EQ(Read(Record(AREA_HOLDING_REGS, 300, 1, DT_USHORT), value), 0);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(RequestPathTest, WritesAreRetriedToo) {
    Reopen({{"TORVANE_RETRIES", "1"}});
    slave.dropEvery = 2;
    const TagAddress tag = Tag("4x3", DT_USHORT);
    TagValue value{};
    value.ushortValue = 77;
    Write(tag, value);  // the first write is answered
    value.ushortValue = 78;
    EXPECT_EQ(Write(tag, value), 1);
    EXPECT_EQ(slave.holding[2], 78);
    EXPECT_EQ(Health().retries, 1u);
}

TEST_F(RequestPathTest, RequestGapKeepsTheLineSilentBeforeEachRequest) {
    int address = 1;
    for (const char* gap : {"0", "250"}) {
        Reopen({{"TORVANE_REQUEST_GAP_MS", gap}});
        std::vector<DWORD> seenAt;
        fake.SetResponder([&](const ByteBuffer& frame) {
            seenAt.push_back(fake.Now());
            return slave.Answer(frame);
        });
        const auto tags = Tags({address, address + 100});  // two blocks, two requests per scan
        ++address;
        Scan(tags);
        Scan(tags);
        TagValue value{};
        Read(tags[0], value);
        const DWORD firstDone = fake.Now();
        Read(tags[1], value);
        ASSERT_EQ(seenAt.size(), 4u);
        const DWORD silence = seenAt[3] - firstDone;
        // The clock reads after the exchange (1 ms each on this clock) count as silence too.
        if (std::string(gap) == "0") {
            EXPECT_LT(silence, 100u);
        } else {
            EXPECT_GE(silence, 245u);
        }
    }
}

TEST(RequestSettingsTest, ValuesOutOfRangeKeepTheDefault) {
    struct Case {
        const char* variable;
        const char* value;
        RequestSettings expected;
    };
    RequestSettings wire;
    wire.blockPlan = BlockPlan::Wire;
    RequestSettings five;
    five.retries = 5;
    RequestSettings sixteen;
    sixteen.maxRegisters = 16;
    const Case cases[] = {
        {"TORVANE_BLOCK_PLAN", "WIRE", wire},     {"TORVANE_BLOCK_PLAN", "fast", {}},
        {"TORVANE_RETRIES", "5", five},           {"TORVANE_RETRIES", "6", {}},
        {"TORVANE_MAX_REGISTERS", "16", sixteen}, {"TORVANE_MAX_REGISTERS", "126", {}},
        {"TORVANE_MAX_REGISTERS", "0", {}},       {"TORVANE_REQUEST_GAP_MS", "1001", {}},
    };
    for (const Case& c : cases) {
        ScopedVariable variable(c.variable, c.value);
        std::vector<RequestSettingOrigin> origins;
        const RequestSettings read = ReadRequestSettings(0, &origins);
        const std::string msg = std::string(c.variable) + "=" + c.value;
        EXPECT_EQ(read.blockPlan, c.expected.blockPlan) << msg;
        EXPECT_EQ(read.retries, c.expected.retries) << msg;
        EXPECT_EQ(read.maxRegisters, c.expected.maxRegisters) << msg;
        EXPECT_EQ(read.requestGapMs, c.expected.requestGapMs) << msg;
        ASSERT_EQ(origins.size(), 5u);
    }
}

}  // namespace
