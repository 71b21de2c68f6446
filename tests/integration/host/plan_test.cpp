// torvane-scan --plan: the blocks of each plan for a tag list and their line time.
#include <gtest/gtest.h>

#include "host/output/block_plan.h"

namespace host {
namespace {

std::vector<BoundTag> Holding(std::initializer_list<std::int32_t> addresses, std::int16_t type) {
    std::vector<BoundTag> tags;
    for (const std::int32_t a : addresses) {
        BoundTag tag;
        tag.station = 1;
        TagAddress item{};
        item.area = AREA_HOLDING_REGS;
        item.address = a;
        item.dataType = type;
        tag.items.push_back(item);
        tags.push_back(tag);
    }
    return tags;
}

TEST(BlockPlans, ListBothPlansWithTheirRequestsAndLineTime) {
    Options options;
    options.baud = 9600;
    options.parityIndex = 2;
    std::vector<BoundTag> tags =
        Holding({1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40}, DT_USHORT);
    // 8N1 at 9600: a request 22.19 ms, a register 2.084 ms.
    EXPECT_EQ(FormatBlockPlans(tags, options),
              "described: 2 requests per scan, 123.6 ms on the line\n"
              "  station 1 4x1,31 4x34,7\n"
              "wire: 1 request per scan, 105.6 ms on the line\n"
              "  station 1 4x1,40\n");
    const std::vector<BoundTag> longs = Holding({1, 3}, DT_LONG);  // reads 4 registers
    EXPECT_NE(FormatBlockPlans(longs, options).find("wire: 1 request per scan, 30.5 ms"),
              std::string::npos)
        << FormatBlockPlans(longs, options);
}

}  // namespace
}  // namespace host
