// Creating the driver object from the module's class factory, as both loaders do.
#pragma once

#include <string>

#include "host/loader/driver_ref.h"
#include "torvane/module_entries.h"

namespace host {

std::string HresultText(HRESULT result);

// Takes over one reference to object, queries it for IDeviceDriver and releases it.
// Throws ModuleError.
DriverRef QueryDriver(IUnknown* object);

// DllGetClassObject for the class, CreateInstance, then QueryDriver. Throws ModuleError.
DriverRef CreateThroughFactory(GetClassObjectFn getClassObject);

}  // namespace host
