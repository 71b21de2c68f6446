// Torvane.dll under Wine, loaded the way a host loads it: eight ports (COM11..COM18, which the
// script maps to ptys with torvane-sim on the far end) driven at once from eight threads, every
// value right; then four threads opening and closing their ports over and over.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reliability/port_threads.h"
#include "tests/reliability/soak_counts.h"
#include "tests/support/line_settings.h"
#include "tests/support/scoped_variable.h"
#include "torvane/module_ids.h"

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

constexpr std::size_t kPorts = 8;
constexpr std::int32_t kFirstPortIndex = 10;  // COM11
// A baud index as PortSettings takes it, not a rate.
constexpr DWORD kBaud38400 = 9;

// Wine maps drive Z: to the Unix root by default, so an absolute build path such as
// /out/Torvane.dll becomes Z:\out\Torvane.dll.
std::string DllPath() {
    std::string path = TORVANE_DLL_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

class PortThreads : public testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA(DllPath().c_str());
        ASSERT_NE(module, nullptr) << DllPath();
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function types.
        const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        ASSERT_NE(getClassObject, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)),
                  S_OK);
        // Both vectors get their final size before the loop, because each config keeps a pointer
        // into settings; growing settings later would leave those pointers dangling.
        settings.assign(kPorts, Line9600(500));
        configs.resize(kPorts);
        for (std::size_t i = 0; i < kPorts; ++i) {
            void* object = nullptr;
            ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDeviceDriver, &object), S_OK);
            drivers.push_back(static_cast<IDeviceDriver*>(object));
            settings[i].portIndex = kFirstPortIndex + static_cast<std::int32_t>(i);
            settings[i].baudIndex = kBaud38400;
            configs[i].portSettings = &settings[i];
        }
        factory->Release();
    }

    // Runs even when an ASSERT in SetUp stopped it half way, so it releases only the drivers made
    // so far and module may still be null. The drivers go first, since the code of Release lives
    // in the DLL that FreeLibrary unmaps; a result of 0 shows that no reference is left.
    void TearDown() override {
        for (IDeviceDriver* driver : drivers) EXPECT_EQ(driver->Release(), 0u);
        if (module) FreeLibrary(module);
    }

    HMODULE module = nullptr;
    std::vector<PortSettings> settings;
    std::vector<DeviceConfig> configs;
    std::vector<IDeviceDriver*> drivers;
};

TEST_F(PortThreads, ScanEveryPortAtOnce) {
    // Set before the threads start and restored only after OnePerPort has joined them, so no
    // thread reads the environment while it changes.
    const ScopedVariable frameEnd("TORVANE_REPLY_END", "frame");  // read at each OpenDevice
    const int cycles = static_cast<int>(SoakCount(3, 100));
    const auto runs = port_threads::OnePerPort(kPorts, [&](std::size_t i) {
        return port_threads::Scan(*drivers[i], configs[i], cycles, 4);
    });
    for (std::size_t i = 0; i < kPorts; ++i) {
        const std::string where = "COM" + std::to_string(kFirstPortIndex + 1 + static_cast<int>(i));
        // A failed open skips its whole cycle, so the read count shows that too: 3 cycles of 4
        // scans over 40 tags make 480 reads per port.
        EXPECT_EQ(runs[i].reads, cycles * 4L * port_threads::kTags) << where;
        EXPECT_EQ(runs[i].wrong, 0) << where;
        EXPECT_EQ(runs[i].failedOpens, 0) << where;
    }
}

TEST_F(PortThreads, OpenAndCloseOnFourThreads) {
    const int cycles = static_cast<int>(SoakCount(1'000, 10'000));
    // Uses the first four drivers only; the others exist but stay closed.
    const auto runs = port_threads::OnePerPort(
        4, [&](std::size_t i) { return port_threads::OpenClose(*drivers[i], configs[i], cycles); });
    for (const auto& run : runs) EXPECT_EQ(run.failedOpens, 0);
}

}  // namespace
