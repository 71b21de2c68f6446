// The module cases against the module library linked into the test.
#include "module/class_factory.h"
#include "module/module_descriptor.h"
#include "module/module_lock.h"
#include "tests/unit/module/module_entries.h"

namespace {

// The wrappers carry the STDMETHODCALLTYPE convention, which on 32-bit Windows is part of the
// function type and must match the pointers in ModuleEntries.
std::int32_t STDMETHODCALLTYPE ModuleInfoEntry(ModuleInfo* record, std::int32_t size) {
    return FillModuleInfo(record, size);
}

std::int32_t STDMETHODCALLTYPE DeviceInfoEntry(std::int32_t index, DeviceInfo* record,
                                               std::int32_t size) {
    return FillDeviceInfo(index, record, size);
}

HRESULT STDMETHODCALLTYPE ClassObjectEntry(REFCLSID clsid, REFIID riid, void** object) {
    return GetModuleClassObject(clsid, riid, object);
}

HRESULT STDMETHODCALLTYPE CanUnloadEntry() { return CanUnloadModule(); }

}  // namespace

// The table is built on the first call and lives until the process ends, so callers may keep the
// reference. The initializers follow the member order of ModuleEntries.
const ModuleEntries& TestedModule() {
    static const ModuleEntries entries{ModuleInfoEntry, DeviceInfoEntry, ClassObjectEntry,
                                       CanUnloadEntry};
    return entries;
}
