// What field devices do beyond their map: holes in it, a limit on the request size, one-off
// exceptions, and replies lost on a noisy line.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>

#include "sim/sim_options.h"

namespace torvane::sim {

class DeviceQuirks {
public:
    explicit DeviceQuirks(const SimOptions& o);

    // The exception code to answer the request (an RTU frame: station, function, address,
    // quantity, ...) with instead of serving it; 0 to serve it.
    int ExceptionFor(const uint8_t* request, int length);
    // Whether the reply to this request is lost; drawn from the seeded generator.
    bool LoseReply();

private:
    std::set<int> holes_;
    int maxQuantity_;
    std::map<long, int> refuseOnce_;
    long reads_ = 0;
    int dropPercent_;
    std::mt19937 random_;
};

}  // namespace torvane::sim
