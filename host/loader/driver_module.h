// The module loaded the way a host loads it: its descriptor exports, and driver objects
// created through its class factory and queried for IDeviceDriver.
//
// Linux: libtorvane.so by path (default: beside the executable, else the installed
// ../lib/libtorvane.so.1). Windows: by ProgID through COM when the class is registered, else
// Torvane.dll beside the executable through LoadLibrary and DllGetClassObject; a path given
// explicitly is always loaded directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/loader/driver_ref.h"
#include "host/loader/module_error.h"
#include "torvane/module_entries.h"

namespace host {

class DriverModule {
public:
    // Throws ModuleError when the module cannot be loaded or lacks an entry point.
    explicit DriverModule(const std::string& explicitPath);
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    const std::string& Path() const;
    // How the module was reached, for --info.
    const std::string& Method() const;

    bool ReadModuleInfo(ModuleInfo& info) const;
    bool ReadDeviceInfo(int index, DeviceInfo& info) const;

    // Creates a CModbusRtuDEC and queries it for IDeviceDriver. Throws ModuleError.
    DriverRef CreateDriver() const;

    // DllCanUnloadNow answered S_OK.
    bool CanUnloadNow() const;

    struct Impl;

private:
    // Resolves the four entry points from the loaded library. Throws ModuleError.
    void ResolveEntries(const char* moduleInfoName, const char* deviceInfoName);

    std::string path_;
    std::string method_;
    GetModuleInfoFn getModuleInfo_ = nullptr;
    GetDeviceInfoFn getDeviceInfo_ = nullptr;
    GetClassObjectFn getClassObject_ = nullptr;
    CanUnloadNowFn canUnloadNow_ = nullptr;
    std::unique_ptr<Impl> impl_;
};

}  // namespace host
