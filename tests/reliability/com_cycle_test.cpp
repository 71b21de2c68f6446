// Torvane.dll under Wine, loaded the way a host loads it (LoadLibrary, DllGetClassObject):
// many create/release cycles of the COM object, each with a failing OpenDevice now and then,
// leave the module unloadable and no handle open.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/soak_counts.h"
#include "tests/support/line_settings.h"
#include "torvane/driver_interface.h"
#include "torvane/module_ids.h"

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

// Wine 8 answers GetProcessHandleCount with 0, so handles are also watched this way: a new
// handle takes the lowest free slot, so any handle left open pushes the highest of 64 fresh
// handles up.
std::uintptr_t HandleWatermark() {
    std::vector<HANDLE> probes;
    for (int i = 0; i < 64; ++i) probes.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const auto top =
        reinterpret_cast<std::uintptr_t>(*std::max_element(probes.begin(), probes.end()));
    for (HANDLE probe : probes) CloseHandle(probe);
    return top;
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
    PortSettings settings = Line9600(100);
    settings.portIndex = 62;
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
    const std::uintptr_t watermark = HandleWatermark();
    const long cycles = SoakCount(1'000, 10'000);
    for (long n = 1; n <= cycles; ++n) cycle(n);
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_EQ(HandleCount(), handles);
    EXPECT_EQ(HandleWatermark(), watermark);
    std::printf("%ld create/release cycles: handle count %lu / %lu, watermark %#zx / %#zx\n",
                cycles, static_cast<unsigned long>(handles),
                static_cast<unsigned long>(HandleCount()), static_cast<std::size_t>(watermark),
                static_cast<std::size_t>(HandleWatermark()));
    FreeLibrary(module);
}

}  // namespace
