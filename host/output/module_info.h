// --info: the module's descriptors and the driver's register areas as text.
#pragma once

#include <string>

#include "host/loader/driver_module.h"
#include "torvane/driver_interface.h"

namespace host {

std::string FormatModuleInfo(const DriverModule& module, IDeviceDriver* driver);

}  // namespace host
