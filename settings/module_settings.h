// The module's settings: one reader for every opt-in behaviour.
//
// A setting named "ReplyEnd" is looked up, first hit wins, in: the environment variable
// TORVANE_REPLY_END; on Windows the registry value ReplyEnd under HKCU\Software\Torvane\COMn,
// HKLM\Software\Torvane\COMn (the port's own subkey), HKCU\Software\Torvane, then
// HKLM\Software\Torvane. Registry values are REG_SZ, or REG_DWORD given as decimal text.
#pragma once

#include <string>
#include <string_view>

namespace settings {

struct Setting {
    std::string value;             // empty when set nowhere
    std::string origin = "default";  // the variable or key it came from

    bool Found() const { return origin != "default"; }
    // Whether the value is `lowerName` in any letter case.
    bool Is(std::string_view lowerName) const;
};

// "ReplyEnd" -> "TORVANE_REPLY_END".
std::string EnvironmentName(std::string_view name);

// portIndex is 0 for COM1; -1 skips the per-port subkeys.
Setting ReadSetting(std::string_view name, int portIndex = -1);

// 0 for "COM1" or "\\.\COM1"; -1 for a name that is no COM port.
int PortIndex(const char* name);

// What COMn is mapped to: the environment variable TORVANE_COM<n>, then on Windows the value
// Port under HKCU\Software\Torvane\COMn, then HKLM (never the keys of all ports).
Setting PortMapping(int portIndex);

}  // namespace settings
