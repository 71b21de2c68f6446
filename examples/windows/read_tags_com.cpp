// A small Windows host: creates the registered Torvane class by its ProgID through COM, queries
// it for the driver and the diagnostics interfaces, opens the port given (COM1 by default),
// reads two tags of station 1 and prints them with the station's request count:
//   read_tags_com.exe COM3
//
// Register the module first (register.cmd). Build, from the unpacked zip (include\ beside it):
//   mingw: i686-w64-mingw32-g++ -std=c++17 -Iinclude examples\windows\read_tags_com.cpp
//              -o read_tags_com.exe -lole32 -luuid -static
//   MSVC:  cl /std:c++17 /EHsc /Iinclude examples\windows\read_tags_com.cpp ole32.lib uuid.lib
// Build 32-bit: the module is a 32-bit DLL. The line: 9600 baud, 8 data bits, no parity, 1 stop.
#include <torvane/torvane.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Tag {
    const char* address;
    std::int16_t dataType;
};

// Holding register 11 as an unsigned and input register 2 as a signed 16-bit value.
constexpr Tag kTags[] = {{"4x11", DT_USHORT}, {"3x2", DT_SHORT}};
constexpr int kTagCount = sizeof(kTags) / sizeof(kTags[0]);

// Text in code page `codePage` on standard error: as UTF-16 on a console, which shows it in any
// console code page, else (redirected) as UTF-8.
void PrintError(const char* text, UINT codePage) {
    wchar_t wide[512];
    const int n = MultiByteToWideChar(codePage, 0, text, -1, wide, 512);
    if (n <= 0) return;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) {
        DWORD written = 0;
        WriteConsoleW(err, wide, static_cast<DWORD>(n - 1), &written, nullptr);
        return;
    }
    char utf8[1536];
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8), nullptr, nullptr) > 0)
        std::fputs(utf8, stderr);
}

// detail may be a status text of the module, which is GBK-encoded (code page 936).
int Fail(const char* step, const char* detail, UINT codePage = CP_ACP) {
    PrintError((std::string("read_tags_com: ") + step + ": ").c_str(), CP_ACP);
    PrintError(detail != nullptr ? detail : "?", codePage);
    PrintError("\n", CP_ACP);
    return 1;
}

constexpr UINT kGbk = 936;

// "COM1".."COM64" (any letter case) as the port index 0..63; -1 for anything else.
int PortIndex(const char* name) {
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name, 3, "COM", 3) != CSTR_EQUAL)
        return -1;
    int number = 0;
    for (const char* c = name + 3; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > 64) return -1;
        number = number * 10 + (*c - '0');
    }
    return number >= 1 && number <= 64 ? number - 1 : -1;
}

int ReadAndPrint(IDeviceDriver* driver, ITorvaneDiagnostics* diagnostics, int port) {
    std::int32_t station = 0;
    if (driver->ParseStationAddress("1", &station) != 1) return Fail("station", "1");
    TagAddress addresses[kTagCount] = {};
    for (int i = 0; i < kTagCount; ++i) {
        addresses[i].dataType = kTags[i].dataType;  // before ParseTagAddress
        if (driver->ParseTagAddress(kTags[i].address, &addresses[i]) != 1) {
            return Fail("tag address", kTags[i].address);
        }
    }
    PortSettings settings{};
    settings.portIndex = static_cast<std::int16_t>(port);
    settings.baudIndex = 6;    // 9600
    settings.dataBits8 = 1;    // 8 data bits
    settings.parityIndex = 2;  // none
    settings.timeoutMs = 500;
    DeviceConfig config{};
    config.portSettings = &settings;
    if (driver->OpenDevice(&config) != 1) return Fail("OpenDevice", driver->GetErrorText(), kGbk);
    // The first read of an address only registers it (1, the value 0, nothing sent); the
    // second one polls the device.
    TagValue values[kTagCount] = {};
    int result = 0;
    for (int pass = 0; pass < 2 && result == 0; ++pass) {
        for (int i = 0; i < kTagCount && result == 0; ++i) {
            if (driver->ReadTag(&station, &addresses[i], &values[i]) != 1) {
                result = Fail(kTags[i].address, driver->GetErrorText(), kGbk);
            }
        }
    }
    if (result == 0) {
        std::printf("%s = %u\n", kTags[0].address, static_cast<unsigned>(values[0].ushortValue));
        std::printf("%s = %d\n", kTags[1].address, static_cast<int>(values[1].shortValue));
        StationHealth health{};
        health.size = sizeof(health);
        if (diagnostics->GetStationHealth(station, &health) == S_OK) {
            std::printf("station %d: %u requests, %u good\n", static_cast<int>(health.station),
                        static_cast<unsigned>(health.requests),
                        static_cast<unsigned>(health.goodReplies));
        }
    }
    driver->CloseDevice(0);
    return result;
}

int Run(int port) {
    wchar_t progId[sizeof(kProgId)];
    for (std::size_t i = 0; i < sizeof(kProgId); ++i) progId[i] = static_cast<wchar_t>(kProgId[i]);
    CLSID clsid{};
    if (CLSIDFromProgID(progId, &clsid) != S_OK) return Fail(kProgId, "not registered");
    IUnknown* object = nullptr;
    if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                         reinterpret_cast<void**>(&object)) != S_OK) {
        return Fail("CoCreateInstance", kProgId);
    }
    // Both interfaces share the object's reference count: each is released on its own.
    IDeviceDriver* driver = nullptr;
    ITorvaneDiagnostics* diagnostics = nullptr;
    object->QueryInterface(IID_IDeviceDriver, reinterpret_cast<void**>(&driver));
    object->QueryInterface(IID_ITorvaneDiagnostics, reinterpret_cast<void**>(&diagnostics));
    object->Release();
    int result = 0;
    if (driver == nullptr || diagnostics == nullptr) {
        result = Fail("QueryInterface", "no IDeviceDriver or ITorvaneDiagnostics");
    } else {
        result = ReadAndPrint(driver, diagnostics, port);
    }
    if (diagnostics != nullptr) diagnostics->Release();
    if (driver != nullptr) driver->Release();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const char* portName = argc > 1 ? argv[1] : "COM1";
    const int port = PortIndex(portName);
    if (argc > 2 || port < 0) return Fail("usage", "read_tags_com.exe [COM1..COM64]");
    if (FAILED(CoInitialize(nullptr))) return Fail("CoInitialize", "failed");
    const int result = Run(port);
    CoUninitialize();
    return result;
}
