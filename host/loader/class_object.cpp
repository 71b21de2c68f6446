#include "host/loader/class_object.h"

#include <cstdio>

#include "host/loader/module_error.h"
#include "torvane/module_ids.h"

namespace host {

std::string HresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
    return text;
}

DriverRef QueryDriver(IUnknown* object) {
    void* driver = nullptr;
    const HRESULT result = object->QueryInterface(IID_IDeviceDriver, &driver);
    object->Release();
    if (result != S_OK || driver == nullptr) {
        throw ModuleError{"the object does not offer IDeviceDriver (" + HresultText(result) + ")"};
    }
    return DriverRef(static_cast<IDeviceDriver*>(driver));
}

DriverRef CreateThroughFactory(GetClassObjectFn getClassObject) {
    void* factory = nullptr;
    HRESULT result = getClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory, &factory);
    if (result != S_OK || factory == nullptr) {
        throw ModuleError{"DllGetClassObject failed (" + HresultText(result) + ")"};
    }
    auto* classFactory = static_cast<IClassFactory*>(factory);
    void* object = nullptr;
    result = classFactory->CreateInstance(nullptr, IID_IUnknown, &object);
    classFactory->Release();
    if (result != S_OK || object == nullptr) {
        throw ModuleError{"CreateInstance failed (" + HresultText(result) + ")"};
    }
    return QueryDriver(static_cast<IUnknown*>(object));
}

}  // namespace host
