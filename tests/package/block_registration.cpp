// Takes the module's ProgID key under HKEY_CLASSES_ROOT as a volatile key, which cannot hold
// the lasting subkeys of a registration: DllRegisterServer then fails as it does for a user
// without rights to HKEY_CLASSES_ROOT. The key lasts until the prefix's wineserver stops.
#include <windows.h>

#include <cstdio>

#include "torvane/module_ids.h"

int main() {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, kProgId, 0, nullptr, REG_OPTION_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "block_registration: RegCreateKeyExA failed with %ld\n", status);
        return 1;
    }
    RegCloseKey(key);
    return 0;
}
