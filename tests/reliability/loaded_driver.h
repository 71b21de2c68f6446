// The module as a Linux host loads it (libtorvane.so by path, DllGetClassObject), with one
// driver object and the host's records for one device on COM<portIndex + 1>.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/loader/driver_module.h"

// The module, loaded once for the whole run.
const host::DriverModule& LoadedModule();

class LoadedDriver {
public:
    // 9600 baud (baud index 6) unless told otherwise; 8N1.
    LoadedDriver(std::int16_t portIndex, const std::string& device, std::uint32_t timeoutMs,
                 std::uint32_t baudIndex = 6);

    IDeviceDriver* operator->() const { return driver_.get(); }
    IDeviceDriver& operator*() const { return *driver_.get(); }
    // OpenDevice with a record that shares nothing.
    std::int32_t Open();
    // The status text that GetErrorText gives (and resets).
    std::string Status() const { return driver_->GetErrorText(); }

    PortSettings settings{};
    DeviceConfig config{};

private:
    host::DriverRef driver_;
};

// Result, status text and duration of one call.
struct CallOutcome {
    std::int32_t result;
    std::string status;
    long ms;
};

template <class Call>
CallOutcome Timed(const LoadedDriver& driver, Call call) {
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = call();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return {result, driver.Status(), static_cast<long>(ms)};
}
