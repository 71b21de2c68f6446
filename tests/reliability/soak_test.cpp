// Long runs over the fake line: the module's heap stays flat and its caches hold exactly the
// registered entries; and the memory that registered tags take.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/counting_allocator.h"
#include "tests/reliability/soak_counts.h"
#include "tests/reliability/test_helpers.h"
#include "tests/support/fake_comm_api.h"
#include "tests/support/line_settings.h"
#include "tests/unit/modbus/fake_slave.h"
#include "tests/unit/modbus/test_driver.h"

namespace {

constexpr int kStations = 3;

struct SoakTag {
    std::int32_t station;
    TagAddress tag;
};

// Per station: one block each of 40 holding words, two 32-bit holding values, 10 input
// registers, 20 coils and 16 discrete inputs.
std::vector<SoakTag> ScanList(TestDriver& driver) {
    std::vector<SoakTag> tags;
    for (std::int32_t s = 1; s <= kStations; ++s) {
        auto add = [&](const std::string& text, std::int16_t type) {
            tags.push_back({s, ParsedTag(driver, text, type)});
        };
        for (int i = 1; i <= 40; ++i) add("4x" + std::to_string(i), DT_USHORT);
        add("4x41", DT_LONG);
        add("4x43", DT_LONG);
        for (int i = 1; i <= 10; ++i) add("3x" + std::to_string(i), DT_USHORT);
        for (int i = 1; i <= 20; ++i) add("0x" + std::to_string(i), DT_BIT);
        for (int i = 1; i <= 16; ++i) add("1x" + std::to_string(i), DT_BIT);
    }
    return tags;
}

// The driver on the fake line, with one FakeSlave per station whose values change every scan.
class ReadSoak : public testing::Test {
protected:
    ReadSoak() {
        for (int s = 0; s < kStations; ++s) slaves.push_back(FakeSlave(std::uint8_t(s + 1)));
        settings = Line9600(100);
        config.portSettings = &settings;
        Reconnect();
    }

    // A fresh fake line under the open driver, so that what the fake records does not pile up
    // on the heap that the test watches; the driver and its caches stay.
    void Reconnect() {
        if (driver.port) driver.CloseDevice(0);
        auto next = std::make_unique<FakeCommApi>();
        next->SetResponder([this](const ByteBuffer& frame) {
            const std::size_t s = frame.empty() ? 0 : frame[0];
            return s >= 1 && s <= slaves.size() ? slaves[s - 1].Answer(frame) : Reply{};
        });
        driver.port = std::make_unique<SerialPort>(*next);
        fake = std::move(next);
        config.sharedPortHandle = nullptr;
        EXPECT_EQ(driver.OpenDevice(&config), 1);
    }

    void SetValues(std::uint32_t scan) {
        for (std::size_t s = 0; s < slaves.size(); ++s) {
            for (std::uint32_t i = 0; i < FakeSlave::kItems; ++i) {
                const std::uint32_t v = scan * 7 + i + 1000 * std::uint32_t(s);
                slaves[s].holding[i] = static_cast<std::uint16_t>(v);
                slaves[s].input[i] = static_cast<std::uint16_t>(v ^ 0x5A5A);
                slaves[s].coils[i] = static_cast<std::uint8_t>((v >> 1) & 1);
                slaves[s].inputs[i] = static_cast<std::uint8_t>(v & 1);
            }
        }
    }

    // What a read of the tag must deliver from the slave's current tables.
    std::uint32_t Expected(const SoakTag& t) const {
        const FakeSlave& slave = slaves[static_cast<std::size_t>(t.station - 1)];
        const auto a = static_cast<std::size_t>(t.tag.address - 1);
        switch (t.tag.area) {
            case AREA_COILS:
                return slave.coils[a];
            case AREA_INPUTS:
                return slave.inputs[a];
            case AREA_INPUT_REGS:
                return slave.input[a];
            default:
                return t.tag.dataType == DT_LONG
                           ? std::uint32_t(slave.holding[a + 1]) << 16 | slave.holding[a]
                           : slave.holding[a];
        }
    }

    static std::uint32_t Delivered(const SoakTag& t, const TagValue& v) {
        if (t.tag.area == AREA_COILS || t.tag.area == AREA_INPUTS)
            return static_cast<std::uint32_t>(v.bitValue);
        return t.tag.dataType == DT_LONG ? v.longValue : v.ushortValue;
    }

    // One scan; returns the number of reads that failed or delivered a wrong value.
    int Scan(const std::vector<SoakTag>& tags, bool registering, long& reads) {
        int wrong = 0;
        for (const SoakTag& t : tags) {
            TagAddress tag = t.tag;
            TagValue value{};
            ++reads;
            if (driver.ReadTag(&t.station, &tag, &value) != 1 || driver.status.code != ST_OK ||
                (!registering && Delivered(t, value) != Expected(t)))
                ++wrong;
        }
        return wrong;
    }

    std::vector<FakeSlave> slaves;
    std::unique_ptr<FakeCommApi> fake;
    TestDriver driver;
    PortSettings settings{};
    DeviceConfig config{};
};

TEST_F(ReadSoak, HeapStaysFlatAndCachesHoldTheRegisteredEntries) {
    const long total = SoakCount(10'000, 100'000);
    const std::vector<SoakTag> tags = ScanList(driver);
    constexpr std::uint32_t kScansPerLine = 8;
    long reads = 0;
    std::uint32_t scan = 0;
    SetValues(scan);
    ASSERT_EQ(Scan(tags, true, reads), 0);
    std::size_t baseline = 0;
    int wrong = 0;
    std::vector<std::size_t> heapAtReconnect;
    heapAtReconnect.reserve(static_cast<std::size_t>(total) / tags.size() / kScansPerLine + 4);
    while (reads < total) {
        if (scan % kScansPerLine == 0) {
            Reconnect();
            heapAtReconnect.push_back(LiveHeap().bytes);
        }
        SetValues(++scan);
        wrong += Scan(tags, false, reads);
    }
    Reconnect();
    heapAtReconnect.push_back(LiveHeap().bytes);
    baseline = heapAtReconnect[1];
    EXPECT_EQ(wrong, 0);
    for (std::size_t i = 1; i < heapAtReconnect.size(); ++i)
        EXPECT_EQ(heapAtReconnect[i], baseline) << "after " << i * kScansPerLine << " scans";

    for (std::uint32_t s = 1; s <= kStations; ++s) {
        ASSERT_NE(driver.holdingWordCaches.Find(s), nullptr);
        EXPECT_EQ(driver.holdingWordCaches.Find(s)->EntryCount(), 40u);
        EXPECT_EQ(driver.holdingDwordCaches.Find(s)->EntryCount(), 2u);
        EXPECT_EQ(driver.inputWordCaches.Find(s)->EntryCount(), 10u);
        EXPECT_EQ(driver.coilCaches.Find(s)->EntryCount(), 20u);
        EXPECT_EQ(driver.inputCaches.Find(s)->EntryCount(), 16u);
        EXPECT_EQ(driver.inputDwordCaches.Find(s), nullptr);
    }
    EXPECT_EQ(driver.holdingWordCaches.Find(kStations + 1), nullptr);
    std::printf("read soak: %ld reads in %u scans, heap %zu bytes at every line change\n", reads,
                scan, baseline);
}

// The heap that registered tags take: every station 1..254 with `perStation` tags, each
// registered by its first read (nothing goes on the line). Returns the bytes per entry; the
// driver gives everything back when it goes.
double BytesPerEntry(const char* label, int perStation, const std::function<std::string(int)>& text,
                     std::int16_t dataType) {
    FakeCommApi fake;
    const HeapUse empty = LiveHeap();
    HeapUse registered{};
    {
        auto driver = std::make_unique<TestDriver>();
        driver->port = std::make_unique<SerialPort>(fake);
        std::vector<TagAddress> tags;
        for (int i = 0; i < perStation; ++i) tags.push_back(ParsedTag(*driver, text(i), dataType));
        const HeapUse before = LiveHeap();
        for (std::int32_t s = 1; s <= 254; ++s) {
            for (TagAddress tag : tags) {
                TagValue value{};
                EXPECT_EQ(driver->ReadTag(&s, &tag, &value), 1);
            }
        }
        registered = LiveHeap();
        registered.bytes -= before.bytes;
        registered.blocks -= before.blocks;
        EXPECT_TRUE(fake.Frames().empty());
    }
    EXPECT_EQ(LiveHeap().bytes, empty.bytes);
    const double entries = 254.0 * perStation;
    std::printf("%s: 254 x %d tags take %zu bytes in %zu blocks, %.1f bytes per entry\n", label,
                perStation, registered.bytes, registered.blocks, registered.bytes / entries);
    return registered.bytes / entries;
}

TEST(Footprint, OfTagsRegisteredOnEveryStation) {
    const double contiguous = BytesPerEntry(
        "4x1..4x1000 (16-bit)", 1000, [](int i) { return "4x" + std::to_string(i + 1); },
        DT_USHORT);
    const double spread = BytesPerEntry(
        "4x1, 4x11, .. 4x9991 (32-bit)", 1000,
        [](int i) { return "4x" + std::to_string(10 * i + 1); }, DT_FLOAT);
    testing::Test::RecordProperty("bytes_per_entry_contiguous", std::to_string(contiguous));
    testing::Test::RecordProperty("bytes_per_entry_spread", std::to_string(spread));
    EXPECT_GT(contiguous, 0);
    EXPECT_GT(spread, 0);
}

}  // namespace
