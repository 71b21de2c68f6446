// What both loaders share once the entry points are found.
#include "host/loader/driver_module.h"

namespace host {

const std::string& DriverModule::Path() const { return path_; }
const std::string& DriverModule::Method() const { return method_; }

bool DriverModule::ReadModuleInfo(ModuleInfo& info) const {
    return getModuleInfo_(&info, sizeof(ModuleInfo)) == 1;
}

bool DriverModule::ReadDeviceInfo(int index, DeviceInfo& info) const {
    return getDeviceInfo_(index, &info, sizeof(DeviceInfo)) == 1;
}

bool DriverModule::CanUnloadNow() const { return canUnloadNow_() == S_OK; }

}  // namespace host
