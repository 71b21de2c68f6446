// The module's exported entry points: the descriptor functions and the COM server functions.
// On Windows torvane.def names the exports; elsewhere only these four are visible.
#include <cstdint>

#include "module/class_factory.h"
#include "module/module_descriptor.h"
#include "module/module_lock.h"
#include "torvane/module_entries.h"

extern "C" {

std::int32_t STDMETHODCALLTYPE GetModuleInfo(ModuleInfo* record, std::int32_t size) {
    return FillModuleInfo(record, size);
}

std::int32_t STDMETHODCALLTYPE GetDeviceInfo(std::int32_t index, DeviceInfo* record,
                                             std::int32_t size) {
    return FillDeviceInfo(index, record, size);
}

HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return GetModuleClassObject(clsid, riid, object);
}

HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return CanUnloadModule(); }

}  // extern "C"
