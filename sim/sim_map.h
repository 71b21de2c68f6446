#pragma once

#include <modbus.h>

#include <cstdint>
#include <memory>

#include "sim/sim_options.h"

namespace torvane::sim {

// The slave's four tables over their mapped ranges, filled with the fixed patterns; Tick moves
// the moving values (the layout is in the help text of torvane-sim).
class SimMap {
public:
    // Throws std::runtime_error when libmodbus cannot make the mapping.
    explicit SimMap(const SimOptions& options);

    modbus_mapping_t* Get() const { return map_.get(); }

    // Sets the moving values for tick n, `elapsedMs` after the start.
    void Tick(uint32_t n, int64_t elapsedMs);

private:
    // Sets a register of both register tables, where it is mapped.
    void SetRegisters(int address, uint16_t value);

    struct Free {
        void operator()(modbus_mapping_t* m) const { modbus_mapping_free(m); }
    };
    std::unique_ptr<modbus_mapping_t, Free> map_;
};

}  // namespace torvane::sim
