// The pymodbus server of tests/support on the far end of a socat pty pair, owned by the test:
// started in the constructor, stopped (by process id) in the destructor.
#pragma once

#include <sys/types.h>

#include <string>

class PymodbusPeer {
public:
    // Serves `stations` (e.g. "1,17"); Device() is the near end for the driver.
    explicit PymodbusPeer(const std::string& stations);
    ~PymodbusPeer();
    PymodbusPeer(const PymodbusPeer&) = delete;
    PymodbusPeer& operator=(const PymodbusPeer&) = delete;

    bool Ready() const { return ready; }
    const std::string& Device() const { return device; }

private:
    std::string folder;
    std::string device;
    pid_t relay = -1;
    pid_t server = -1;
    bool ready = false;
};
