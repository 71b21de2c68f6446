// One reference to a driver object's IDeviceDriver; released when it goes.
#pragma once

#include <utility>

#include "torvane/driver_interface.h"

namespace host {

class DriverRef {
public:
    DriverRef() = default;
    explicit DriverRef(IDeviceDriver* driver) : driver_(driver) {}
    ~DriverRef() { Reset(); }
    DriverRef(DriverRef&& other) noexcept : driver_(std::exchange(other.driver_, nullptr)) {}
    DriverRef& operator=(DriverRef&& other) noexcept {
        if (this != &other) {
            Reset();
            driver_ = std::exchange(other.driver_, nullptr);
        }
        return *this;
    }
    DriverRef(const DriverRef&) = delete;
    DriverRef& operator=(const DriverRef&) = delete;

    IDeviceDriver* operator->() const { return driver_; }
    IDeviceDriver* get() const { return driver_; }
    explicit operator bool() const { return driver_ != nullptr; }

    // Releases the reference now; returns the count that Release answered (0 when none held).
    unsigned long Reset() {
        if (driver_ == nullptr) return 0;
        return std::exchange(driver_, nullptr)->Release();
    }

private:
    IDeviceDriver* driver_ = nullptr;
};

}  // namespace host
