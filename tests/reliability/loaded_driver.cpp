/*
 * Loads the module on first use and keeps it for the run; each driver gets its device path through
 * an environment variable, TORVANE_COM6 for port index 5, which is set before Open can be called.
 */
#include "tests/reliability/loaded_driver.h"

#include <cstdlib>

const host::DriverModule& LoadedModule() {
    static const host::DriverModule module(TORVANE_SO_PATH);
    return module;
}

LoadedDriver::LoadedDriver(std::int16_t portIndex, const std::string& device,
                           std::uint32_t timeoutMs, std::uint32_t baudIndex)
    : driver_(LoadedModule().CreateDriver()) {
    setenv(("TORVANE_COM" + std::to_string(portIndex + 1)).c_str(), device.c_str(), 1);
    settings.portIndex = portIndex;
    settings.baudIndex = baudIndex;
    settings.dataBits8 = 1;
    settings.parityIndex = 2;  // none
    settings.timeoutMs = timeoutMs;
    config.portSettings = &settings;
}

std::int32_t LoadedDriver::Open() {
    config.sharedPortHandle = nullptr;
    return driver_->OpenDevice(&config);
}
