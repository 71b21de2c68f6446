/*
 * Wraps a libmodbus RTU context so that tests get its setup and release from one object.
 * Construction sets the station and the response timeout but opens nothing; after that either
 * Connect opens the path or Borrow supplies an open descriptor. The dereference operator hands out
 * the raw context for libmodbus calls, and it stays valid as long as this object.
 */
#pragma once

#include <modbus.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace torvane::simtest {

// A libmodbus RTU master on a device path, or on a descriptor that the test owns.
class ModbusClient {
public:
    ModbusClient(const std::string& path, int station,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(1000))
        : ctx_(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1)) {
        if (ctx_ == nullptr) {
            throw std::runtime_error("modbus_new_rtu");
        }
        modbus_set_slave(ctx_, station);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
        // libmodbus takes seconds and microseconds apart: 300 ms becomes 0 and 300,000.
        modbus_set_response_timeout(ctx_, static_cast<uint32_t>(us / 1'000'000),
                                    static_cast<uint32_t>(us % 1'000'000));
    }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;
    ~ModbusClient() {
        if (borrowed_) {
            // Detaches the borrowed descriptor first, since modbus_close would otherwise close it
            // under its owner.
            modbus_set_socket(ctx_, -1);
        }
        modbus_close(ctx_);
        modbus_free(ctx_);
    }

    bool Connect() { return modbus_connect(ctx_) == 0; }
    void Borrow(int fd) {
        borrowed_ = true;
        modbus_set_socket(ctx_, fd);
    }
    void SetStation(int station) { modbus_set_slave(ctx_, station); }
    modbus_t* operator*() const { return ctx_; }

private:
    modbus_t* ctx_;
    bool borrowed_ = false;
};

}  // namespace torvane::simtest
