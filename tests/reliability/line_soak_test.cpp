// Many scans through the loaded module over the paced line (38400 baud) to torvane-sim: every read
// right, each write read back from the device, and no descriptor left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/line_rig.h"
#include "tests/reliability/loaded_driver.h"
#include "tests/reliability/soak_counts.h"
#include "tests/reliability/test_helpers.h"

namespace {

TEST(LineSoak, ReadsStayRight) {
    LineRig rig(SlaveKind::kSim, 38400);
    // Both ends must run at the same speed, so baud index 9 and the rig's 38400 change together.
    LoadedDriver driver(3, rig.Port(), 200, 9);
    ASSERT_EQ(driver.Open(), 1);
    const std::int32_t station = 1;
    auto tag = [&](const std::string& text, std::int16_t type) {
        return ParsedTag(*driver, text, type);
    };
    std::vector<TagAddress> scan;
    for (int i = 1; i <= 32; ++i) scan.push_back(tag("4x" + std::to_string(i), DT_USHORT));
    for (int i = 1; i <= 128; ++i) scan.push_back(tag("0x" + std::to_string(i), DT_BIT));
    // Lies outside the scanned 4x1 to 4x32, so the writes never alter a register that the scan
    // expects to hold its own address.
    const TagAddress counter = tag("4x60", DT_USHORT);

    const long total = SoakCount(1'000, 20'000);
    long reads = 0;
    int wrong = 0;
    int descriptors = 0;
    // The total is checked between passes only. A pass makes 162 reads, so a total of 1000 takes
    // seven passes and 1134 reads.
    for (std::uint16_t n = 0; reads < total; ++n) {
        // Counted after one full pass, so that descriptors opened on first use belong to the
        // baseline.
        if (n == 1) descriptors = OpenDescriptors();
        for (TagAddress t : scan) {
            TagValue value{};
            ++reads;
            const bool ok = driver->ReadTag(&station, &t, &value) == 1;
            const int a = t.address - 1;
            const int expected = t.area == AREA_COILS ? a % 2 : a;
            const int got = t.area == AREA_COILS ? value.bitValue : value.ushortValue;
            // The first pass registers the tags, so only its results count; values are compared
            // from the second pass on.
            if (!ok || (n > 0 && got != expected)) ++wrong;
        }
        TagAddress c = counter;
        TagValue value{};
        value.ushortValue = n;
        if (driver->WriteTag(&station, &c, &value) != 1) ++wrong;
        for (int i = 0; i < 2; ++i) {  // from the cache, then from the device
            // Cleared before each read, so that the number just written cannot pass for one that
            // was read back.
            value = TagValue{};
            ++reads;
            if (driver->ReadTag(&station, &c, &value) != 1 || value.ushortValue != n) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    std::printf("line soak: %ld reads, %d wrong or failed, %d descriptors\n", reads, wrong,
                OpenDescriptors());
}

}  // namespace
