// The module's exported entry points and the descriptor records they fill.
//
// Creating a driver object. Windows: CoCreateInstance(CLSID_ModbusRtuDEC) (or the ProgID
// "Torvane.ModbusRtuDEC" once registered with regsvr32), QueryInterface for IID_IDeviceDriver.
// Linux: dlopen libtorvane.so.1, dlsym DllGetClassObject, ask it for IID_IClassFactory with
// CLSID_ModbusRtuDEC, CreateInstance(nullptr, IID_IUnknown), QueryInterface for IID_IDeviceDriver,
// then Release the factory and the IUnknown. Each object is one device's driver; the last
// Release (through any of its interfaces) destroys it and closes its port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "torvane/com_abi.h"

struct ModuleInfo {
    std::uint32_t headerWord;
    char moduleName[128];
    std::uint32_t deviceCount;
    std::uint8_t reserved[8];
};
static_assert(offsetof(ModuleInfo, moduleName) == 4 && offsetof(ModuleInfo, deviceCount) == 132 &&
              sizeof(ModuleInfo) == 144);

struct DeviceInfo {
    char deviceName[128];
    char deviceGuid[40];  // 36 characters, 8-4-4-4-12 upper-case hexadecimal, no braces
    std::uint32_t deviceWords[4];
    std::uint8_t reserved[8];
};
static_assert(offsetof(DeviceInfo, deviceGuid) == 128 && offsetof(DeviceInfo, deviceWords) == 168 &&
              sizeof(DeviceInfo) == 192);

#ifdef _WIN32
#define TORVANE_EXPORT
#else
#define TORVANE_EXPORT __attribute__((visibility("default")))
#endif

// On Windows the DLL exports GetModuleInfo and GetDeviceInfo as _GetModuleInfo@8 and
// _GetDeviceInfo@12; libtorvane.so exports these four names as they are.
extern "C" {
// 1 when the record was filled; 0 for a wrong size or no record, the record untouched.
TORVANE_EXPORT std::int32_t STDMETHODCALLTYPE GetModuleInfo(ModuleInfo* record, std::int32_t size);
// As GetModuleInfo; an index outside the device types gives 0 after zeroing the record.
TORVANE_EXPORT std::int32_t STDMETHODCALLTYPE GetDeviceInfo(std::int32_t index, DeviceInfo* record,
                                                            std::int32_t size);
TORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                           void** object);
TORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow();
}

// The entry points as a host that loads the module at run time resolves them.
using GetModuleInfoFn = std::int32_t(STDMETHODCALLTYPE*)(ModuleInfo*, std::int32_t);
using GetDeviceInfoFn = std::int32_t(STDMETHODCALLTYPE*)(std::int32_t, DeviceInfo*, std::int32_t);
using GetClassObjectFn = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDMETHODCALLTYPE*)();
