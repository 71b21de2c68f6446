// The per-port settings of the request path: how blocks are planned, how large a request may
// be, how often a failed exchange is repeated and the silence before each request.
//   BlockPlan     described (default) | wire: blocks planned for the least line time
//   MaxRegisters  1..125, registers per read with the wire plan (default 125)
//   MaxBits       1..2000, bits per read with the wire plan (default 2000)
//   Retries       0..5 (default 0), repeats of an exchange that got no usable reply
//   RequestGapMs  0..1000 (default 0), silence before each request on top of t3.5
// A value that is not one of these leaves the default in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class BlockPlan { Described, Wire };

struct RequestSettings {
    static constexpr std::uint32_t kModbusMaxRegisters = 125;
    static constexpr std::uint32_t kModbusMaxBits = 2000;

    BlockPlan blockPlan = BlockPlan::Described;
    std::uint32_t maxRegisters = kModbusMaxRegisters;
    std::uint32_t maxBits = kModbusMaxBits;
    std::uint32_t retries = 0;
    std::uint32_t requestGapMs = 0;
};

// One setting as read: its name, the value in force and where it came from.
struct RequestSettingOrigin {
    std::string name;
    std::string value;   // the value in force
    std::string origin;  // "default", or the variable or key it came from
    bool known = true;   // false: set to something out of range, so the default applies
};

// Reads the settings of the 0-based port index (-1: the module-wide values); `origins`, when
// given, receives one row per setting.
RequestSettings ReadRequestSettings(int portIndex,
                                    std::vector<RequestSettingOrigin>* origins = nullptr);

const char* BlockPlanName(BlockPlan plan);
