// Self-registration of the in-process server under HKEY_CLASSES_ROOT (Windows only).
#include <olectl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com_types.h"
#include "torvane/module_ids.h"

namespace {

// Set by DllMain on process attach. ModulePath needs it, since a null handle would give the path
// of the host's executable.
HINSTANCE moduleInstance = nullptr;

constexpr char kClassName[] = "ModbusRtuDEC";

// Registry form, braces and upper-case hexadecimal: 38 characters and the terminator fit the 40
// bytes.
std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

// One value under HKEY_CLASSES_ROOT; valueName nullptr is the key's default value.
struct RegistryEntry {
    std::string key;
    const char* valueName;
    std::string value;
};

// Parents before children, so unregistration can walk the list backwards.
std::vector<RegistryEntry> ServerEntries(const std::string& modulePath) {
    const std::string clsid = GuidText(CLSID_ModbusRtuDEC);
    const std::string clsidKey = "CLSID\\" + clsid;
    const std::string progId = kProgId;
    return {
        {progId, nullptr, kClassName},
        {progId + "\\CLSID", nullptr, clsid},
        {clsidKey, nullptr, kClassName},
        {clsidKey + "\\ProgID", nullptr, progId},
        {clsidKey + "\\InprocServer32", nullptr, modulePath},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
    };
}

// Opens the key, creating it when absent, and sets one string value; true only when both steps
// succeed.
bool Write(const RegistryEntry& entry) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The size of REG_SZ data includes the terminating zero, hence the + 1.
    const LONG result = RegSetValueExA(key, entry.valueName, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(entry.value.c_str()),
                                       static_cast<DWORD>(entry.value.size() + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The full path of this DLL; empty when it cannot be had.
std::string ModulePath() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(moduleInstance, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller length is a complete
        // path. The buffer doubles from 260 to 520 and so on; at 33280 it is past the limit below
        // and the search ends.
        if (length < path.size()) return std::string(path.data(), length);
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        moduleInstance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllRegisterServer() {
    const std::string path = ModulePath();
    // Without a path nothing is written. A write that fails later leaves the entries before it in
    // place.
    if (path.empty()) return SELFREG_E_CLASS;
    for (const RegistryEntry& entry : ServerEntries(path)) {
        if (!Write(entry)) return SELFREG_E_CLASS;
    }
    return S_OK;
}

// Removes the keys that DllRegisterServer writes; keys already absent count as removed.
STDAPI DllUnregisterServer() {
    // Deletion uses only the keys, so no module path is needed.
    const std::vector<RegistryEntry> entries = ServerEntries({});
    HRESULT result = S_OK;
    // RegDeleteKeyA refuses a key that still has subkeys, so children go first. InprocServer32 is
    // listed twice; its second deletion finds no key, which is no failure. After a real failure
    // the remaining keys are still tried.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const LONG status = RegDeleteKeyA(HKEY_CLASSES_ROOT, entry->key.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) result = SELFREG_E_CLASS;
    }
    return result;
}
