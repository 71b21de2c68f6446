// --info: the module's descriptors, the settings in force and the driver's register areas as
// text.
#pragma once

#include <string>

#include "host/loader/driver_module.h"
#include "torvane/driver_interface.h"

namespace host {

// portIndex: the port whose own settings to show, -1 for the module-wide ones.
std::string FormatModuleInfo(const DriverModule& module, IDeviceDriver* driver, int portIndex);

}  // namespace host
