// A small native host: loads libtorvane.so by path, creates the driver through the module's
// class factory, reads two tags of station 1 on COM1 and prints them.
//
//   read_tags LIBRARY [DEVICE]
//
// DEVICE (a serial device, or the pty of torvane-sim) becomes COM1 through TORVANE_COM1;
// without it COM1 is /dev/ttyS0. The line: 9600 baud, 8 data bits, no parity, 1 stop bit.
#include <dlfcn.h>
#include <torvane/torvane.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Tag {
    const char* address;
    std::int16_t dataType;
};

// Holding register 11 as an unsigned and input register 2 as a signed 16-bit value.
constexpr Tag kTags[] = {{"4x11", DT_USHORT}, {"3x2", DT_SHORT}};
constexpr int kTagCount = sizeof(kTags) / sizeof(kTags[0]);

// detail may be a status text of the module, which is GBK-encoded.
int Fail(const char* step, const char* detail) {
    std::fprintf(stderr, "read_tags: %s: %s\n", step, detail != nullptr ? detail : "?");
    return 1;
}

int ReadAndPrint(IDeviceDriver* driver) {
    std::int32_t station = 0;
    if (driver->ParseStationAddress("1", &station) != 1) return Fail("station", "1");
    TagAddress addresses[kTagCount] = {};
    for (int i = 0; i < kTagCount; ++i) {
        addresses[i].dataType = kTags[i].dataType;
        if (driver->ParseTagAddress(kTags[i].address, &addresses[i]) != 1) {
            return Fail("tag address", kTags[i].address);
        }
    }
    // The first read of an address registers it with the module (0, nothing sent); the
    // second one polls the device.
    TagValue values[kTagCount] = {};
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kTagCount; ++i) {
            if (driver->ReadTag(&station, &addresses[i], &values[i]) != 1) {
                return Fail(kTags[i].address, driver->GetErrorText());
            }
        }
    }
    std::printf("%s = %u\n", kTags[0].address, static_cast<unsigned>(values[0].ushortValue));
    std::printf("%s = %d\n", kTags[1].address, static_cast<int>(values[1].shortValue));
    return 0;
}

int Run(void* library) {
    const auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (getClassObject == nullptr) return Fail("dlsym", "no DllGetClassObject");
    IClassFactory* factory = nullptr;
    if (getClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
        S_OK) {
        return Fail("DllGetClassObject", "no class factory");
    }
    IDeviceDriver* driver = nullptr;
    const HRESULT created =
        factory->CreateInstance(nullptr, IID_IDeviceDriver, reinterpret_cast<void**>(&driver));
    factory->Release();
    if (created != S_OK) return Fail("CreateInstance", "no IDeviceDriver");

    PortSettings settings{};
    settings.portIndex = 0;    // COM1
    settings.baudIndex = 6;    // 9600
    settings.dataBits8 = 1;    // 8 data bits
    settings.parityIndex = 2;  // none
    settings.timeoutMs = 500;
    DeviceConfig config{};
    config.portSettings = &settings;
    int result = 0;
    if (driver->OpenDevice(&config) != 1) {
        result = Fail("OpenDevice", driver->GetErrorText());
    } else {
        result = ReadAndPrint(driver);
        driver->CloseDevice(0);
    }
    driver->Release();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: read_tags LIBRARY [DEVICE]\n");
        return 2;
    }
    if (argc == 3) setenv("TORVANE_COM1", argv[2], 1);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Fail("dlopen", dlerror());
    const int result = Run(library);
    dlclose(library);
    return result;
}
