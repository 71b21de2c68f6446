// The module's exported entry points as a test reaches them: straight from the module library,
// from libtorvane.so through dlsym, or from Torvane.dll through GetProcAddress.
#pragma once

#include <cstdint>

#include "module/module_descriptor.h"
#include "platform/com_types.h"

struct ModuleEntries {
    std::int32_t(STDMETHODCALLTYPE* getModuleInfo)(ModuleInfo* record, std::int32_t size);
    std::int32_t(STDMETHODCALLTYPE* getDeviceInfo)(std::int32_t index, DeviceInfo* record,
                                                   std::int32_t size);
    HRESULT(STDMETHODCALLTYPE* dllGetClassObject)(REFCLSID clsid, REFIID riid, void** object);
    HRESULT(STDMETHODCALLTYPE* dllCanUnloadNow)();
};

// Supplied by each test executable that runs the module cases; a missing entry is null.
const ModuleEntries& TestedModule();
