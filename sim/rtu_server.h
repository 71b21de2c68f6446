#pragma once

#include <modbus.h>

#include <memory>
#include <string>

#include "sim/device_quirks.h"
#include "sim/sim_map.h"
#include "sim/sim_options.h"

namespace torvane::sim {

struct ModbusFree {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusFree>;

// A libmodbus RTU context for the line settings of `o` (throws std::runtime_error).
ModbusPtr NewRtu(const SimOptions& o, const std::string& path);

// Answers requests for the station of `o` on a descriptor that someone else owns (the pty
// master or the opened device).
class RtuServer {
public:
    RtuServer(const SimOptions& o, std::string path, int fd);

    // Receives one request (its first byte is waiting) and answers it from `map`.
    void ServeRequest(const SimMap& map);

private:
    struct Release {
        void operator()(modbus_t* ctx) const {
            modbus_set_socket(ctx, -1);  // borrowed
            modbus_free(ctx);
        }
    };

    void Renew();

    const SimOptions& options_;
    std::string path_;
    int fd_;
    std::unique_ptr<modbus_t, Release> ctx_;
    DeviceQuirks quirks_;
};

}  // namespace torvane::sim
