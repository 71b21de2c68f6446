// The module's exported entry points as a test reaches them: straight from the module library,
// from libtorvane.so through dlsym, or from Torvane.dll through GetProcAddress.
#pragma once

#include "torvane/module_entries.h"

struct ModuleEntries {
    GetModuleInfoFn getModuleInfo;
    GetDeviceInfoFn getDeviceInfo;
    GetClassObjectFn dllGetClassObject;
    CanUnloadNowFn dllCanUnloadNow;
};

// Supplied by each test executable that runs the module cases; a missing entry is null.
const ModuleEntries& TestedModule();
