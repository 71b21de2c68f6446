/*
 * Decides, from the simulator's options, which requests get an exception instead of an answer and
 * which replies are lost.
 */
#include "sim/device_quirks.h"

#include <modbus.h>

namespace torvane::sim {
namespace {

// High byte first, as Modbus sends it: 0x01 0x2C gives 300.
int WordAt(const uint8_t* frame, int at) { return frame[at] << 8 | frame[at + 1]; }

}  // namespace

DeviceQuirks::DeviceQuirks(const SimOptions& o)
    : holes_(o.holes.begin(), o.holes.end()),
      maxQuantity_(o.maxQuantity),
      refuseOnce_(o.refuseOnce),
      dropPercent_(o.dropPercent),
      random_(o.seed) {}

int DeviceQuirks::ExceptionFor(const uint8_t* request, int length) {
    if (length < 6) return 0;
    const int function = request[1];
    const int first = WordAt(request, 2);
    int count = 0;
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
            count = WordAt(request, 4);
            // Reads count from 1 and a refused one counts too, so each entry fires once.
            if (const auto once = refuseOnce_.find(++reads_); once != refuseOnce_.end())
                return once->second;
            if (maxQuantity_ != 0 && count > maxQuantity_)
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            break;
        case 5:
        case 6:
            count = 1;
            break;
        case 15:
        case 16:
            count = WordAt(request, 4);
            break;
        default:
            return 0;
    }
    // The lowest hole at or above the first address decides: a request for 10..14 is refused with
    // a hole at 14 and served with one at 15.
    const auto hole = holes_.lower_bound(first);
    if (hole != holes_.end() && *hole < first + count) return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    return 0;
}

bool DeviceQuirks::LoseReply() {
    if (dropPercent_ == 0) return false;
    // The draw is 0..99, so 100 percent loses every reply.
    return std::uniform_int_distribution<int>(0, 99)(random_) < dropPercent_;
}

}  // namespace torvane::sim
