// The module cases against libtorvane.so, loaded the way a Linux host loads it: by path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/unit/module/module_entries.h"

namespace {

// The static is set once, on the first call, so a failed load is neither retried nor printed
// again. Nothing here calls dlclose, so pointers taken from the handle stay usable while the tests
// run.
void* Library() {
    static void* const handle = [] {
        void* loaded = dlopen(TORVANE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) std::fprintf(stderr, "%s\n", dlerror());
        return loaded;
    }();
    return handle;
}

// A missing export stays null.
template <typename Function>
Function Symbol(const char* name) {
    // A null handle must not reach dlsym, where glibc takes it as RTLD_DEFAULT and searches what
    // the process has already loaded.
    return Library() == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(Library(), name));
}

TEST(SharedLibrary, HasNoRegistrationEntryPoints) {
    ASSERT_NE(Library(), nullptr);
    EXPECT_EQ(dlsym(Library(), "DllRegisterServer"), nullptr);
    EXPECT_EQ(dlsym(Library(), "DllUnregisterServer"), nullptr);
}

}  // namespace

const ModuleEntries& TestedModule() {
    // The initialisers are positional and must keep the field order of ModuleEntries.
    static const ModuleEntries entries{
        Symbol<decltype(ModuleEntries::getModuleInfo)>("GetModuleInfo"),
        Symbol<decltype(ModuleEntries::getDeviceInfo)>("GetDeviceInfo"),
        Symbol<decltype(ModuleEntries::dllGetClassObject)>("DllGetClassObject"),
        Symbol<decltype(ModuleEntries::dllCanUnloadNow)>("DllCanUnloadNow"),
    };
    return entries;
}
