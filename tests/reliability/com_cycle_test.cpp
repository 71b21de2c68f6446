// Torvane.dll under Wine, loaded the way a host loads it (LoadLibrary, DllGetClassObject):
// many create/release cycles of the COM object, each with a failing OpenDevice now and then,
// leave the module unloadable and the process's handle count where it was.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/driver_interface.h"
#include "module/module_ids.h"
#include "tests/reliability/soak_counts.h"

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

std::string DllPath() {
    std::string path = TORVANE_DLL_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

DWORD HandleCount() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return count;
}

TEST(ComObjectCycles, LeaveTheModuleUnloadableAndNoHandleBehind) {
    const HMODULE module = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(module, nullptr) << DllPath();
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    const auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);

    // A port that no one mapped: OpenDevice fails, and must give back what it took.
    PortSettings settings{};
    settings.portIndex = 62;
    settings.baudIndex = 6;
    settings.dataBits8 = 1;
    settings.parityIndex = 2;
    settings.timeoutMs = 100;
    const auto cycle = [&](long n) {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)),
                  S_OK);
        void* object = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDeviceDriver, &object), S_OK);
        factory->Release();
        auto* driver = static_cast<IDeviceDriver*>(object);
        if (n % 10 == 0) {
            DeviceConfig config{};
            config.portSettings = &settings;
            EXPECT_EQ(driver->OpenDevice(&config), 0);
            EXPECT_STREQ(driver->GetErrorText(), kStatusTexts[ST_INIT_FAILED]);
            EXPECT_EQ(driver->CloseDevice(0), 1);
        }
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        EXPECT_EQ(driver->Release(), 0u);
    };
    cycle(0);  // the first cycle may leave lasting state of the system's own
    const DWORD handles = HandleCount();
    const long cycles = SoakCount(1'000, 10'000);
    for (long n = 1; n <= cycles; ++n) cycle(n);
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_EQ(HandleCount(), handles);
    std::printf("%ld create/release cycles: handle count %lu before and %lu after\n", cycles,
                static_cast<unsigned long>(handles), static_cast<unsigned long>(HandleCount()));
    FreeLibrary(module);
}

}  // namespace
