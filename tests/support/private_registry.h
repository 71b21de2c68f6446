// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process redirected onto keys of its own.
//
//   PrivateRegistry registry;   // every registry call of the process, the module's included,
//   RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Torvane", ...);   // lands in the private key
//
// Other test processes that share the Wine prefix never see what a test writes, and nothing is
// left behind: the private keys are deleted, and the predefined keys restored, at destruction.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

class PrivateRegistry {
public:
    PrivateRegistry()
        : root_("Software\\TorvaneTestRegistry-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount())) {
        Redirect(HKEY_CURRENT_USER, "HKCU", user_);
        Redirect(HKEY_LOCAL_MACHINE, "HKLM", machine_);
    }
    ~PrivateRegistry() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (user_ != nullptr) RegCloseKey(user_);
        if (machine_ != nullptr) RegCloseKey(machine_);
        RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
    }
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

    // Whether both keys are redirected; a test asserts it before it writes.
    bool Active() const { return active_ == 2; }
    // The real key under HKEY_CURRENT_USER that holds both.
    const std::string& Root() const { return root_; }

private:
    // Both private keys live under the real HKCU, created before anything is redirected; not
    // volatile, since a test's keys below them could not be stable then.
    void Redirect(HKEY predefined, const char* name, HKEY& target) {
        const std::string path = root_ + "\\" + name;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &target, nullptr) != ERROR_SUCCESS) {
            target = nullptr;
            return;
        }
        if (RegOverridePredefKey(predefined, target) == ERROR_SUCCESS) ++active_;
    }

    std::string root_;
    HKEY user_ = nullptr;
    HKEY machine_ = nullptr;
    int active_ = 0;
};
#endif
