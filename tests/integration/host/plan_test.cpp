// torvane-scan --plan: the blocks of each plan for a tag list and their line time.
#include <gtest/gtest.h>

#include "host/output/block_plan.h"
#include "host/output/module_plan.h"

namespace host {
namespace {

// Makes one tag for each address, with a single item at station 1. The braces zero the other item
// fields, so the plans depend on address and type alone.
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

// The tags lie three registers apart, so bridging a gap costs two unused registers, about 4.2 ms,
// while another request costs 22.19 ms. The first plan reads 38 registers in two requests: 2 x
// 22.19 + 38 x 2.084 = 123.6 ms. The second reads 40 in one: 22.19 + 40 x 2.084 = 105.6 ms.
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
    // One request of four registers: 22.19 + 4 x 2.084 = 30.5 ms. The whole text is printed on
    // failure because find alone would not show what came out instead.
    EXPECT_NE(FormatBlockPlans(longs, options).find("wire: 1 request per scan, 30.5 ms"),
              std::string::npos)
        << FormatBlockPlans(longs, options);
}

// Fills PlanItem by position, so the order here must follow the struct's fields. The size comes
// first, then station 1, and the closing 3 is the scan count that the expected texts show.
PlanItem Item(std::int32_t area, std::int32_t width, std::int32_t kind, std::uint32_t first,
              std::uint32_t length, std::uint32_t quantity, std::uint32_t probeAt) {
    return {sizeof(PlanItem), 1, area, width, kind, first, length, quantity, probeAt, 3};
}

TEST(ModulePlan, ShowsEachCachesBlocksAndLessonsWithTheirReprobe) {
    // Firsts count from 0 here and from 1 in the output: 7 prints as 0x8 and a cut at 5 as 4x6.
    // The last item has length 2 and quantity 3, which proves that a block prints its length. A
    // re-probe at scan 21 after 3 scans is 18 scans away.
    const std::vector<PlanItem> items = {
        Item(0, 1, PLAN_BLOCK, 7, 1, 1, 0),    Item(3, 16, PLAN_BLOCK, 0, 5, 5, 0),
        Item(3, 16, PLAN_BLOCK, 6, 2, 2, 0),   Item(3, 16, PLAN_CUT, 5, 0, 0, 21),
        Item(3, 16, PLAN_SIZE, 0, 64, 32, 41), Item(3, 32, PLAN_BLOCK, 99, 2, 3, 0)};
    EXPECT_EQ(FormatModulePlan(items),
              "station 1 0x: 1 request per scan, 3 scans so far\n"
              "  0x8,1\n"
              "station 1 4x: 2 requests per scan, 3 scans so far\n"
              "  4x1,5 4x7,2\n"
              "  learned: cut below 4x6, re-probed at scan 21 (in 18 scans)\n"
              "  learned: at most 32 items from 4x1..4x64, re-probed at scan 41 (in 38 scans)\n"
              "station 1 4x (32-bit): 1 request per scan, 3 scans so far\n"
              "  4x100,2\n");
    // JSON uses the same one-based addresses, and "end" is inclusive: first 0 with length 64 gives
    // 1 to 64. A group without lessons still carries an empty array.
    EXPECT_EQ(FormatModulePlanJson(items),
              "{\"plan\":[{\"station\":1,\"area\":\"0x\",\"width\":1,\"scans\":3,"
              "\"blocks\":[[8,1]],\"lessons\":[]},"
              "{\"station\":1,\"area\":\"4x\",\"width\":16,\"scans\":3,"
              "\"blocks\":[[1,5],[7,2]],\"lessons\":[{\"kind\":\"cut\",\"at\":6,"
              "\"probe_at\":21},{\"kind\":\"size\",\"first\":1,\"end\":64,"
              "\"quantity\":32,\"probe_at\":41}]},"
              "{\"station\":1,\"area\":\"4x\",\"width\":32,\"scans\":3,"
              "\"blocks\":[[100,2]],\"lessons\":[]}]}\n");
    EXPECT_EQ(FormatModulePlan({}), "plan: no tags polled\n");
}

}  // namespace
}  // namespace host
