// The module's exported entry points: the descriptor functions and the COM server functions.
// On Windows torvane.def names the exports; elsewhere only these four are visible.
#include <cstdint>

#include "module/class_factory.h"
#include "module/module_descriptor.h"
#include "module/module_lock.h"

#ifdef _WIN32
#define TORVANE_EXPORT
#else
#define TORVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

TORVANE_EXPORT std::int32_t STDMETHODCALLTYPE GetModuleInfo(ModuleInfo* record, std::int32_t size) {
    return FillModuleInfo(record, size);
}

TORVANE_EXPORT std::int32_t STDMETHODCALLTYPE GetDeviceInfo(std::int32_t index, DeviceInfo* record,
                                                            std::int32_t size) {
    return FillDeviceInfo(index, record, size);
}

TORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                           void** object) {
    return GetModuleClassObject(clsid, riid, object);
}

TORVANE_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return CanUnloadModule(); }

}  // extern "C"
