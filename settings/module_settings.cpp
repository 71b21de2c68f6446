#include "settings/module_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace settings {
namespace {

#ifdef _WIN32
// The process environment block: a static C runtime keeps its own copy from load time.
std::optional<std::string> Environment(const std::string& variable) {
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length = GetEnvironmentVariableA(variable.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return std::string(buffer.data(), length);
        if (length > 32768) return std::nullopt;
        buffer.resize(length);
    }
}

std::optional<std::string> RegistryValue(HKEY root, const std::string& subkey,
                                         std::string_view name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::string valueName(name);
    std::optional<std::string> result;
    DWORD type = 0;
    BYTE data[512];
    DWORD size = sizeof(data);
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data, &size) == ERROR_SUCCESS) {
        if (type == REG_SZ && size > 0) {
            std::string text(reinterpret_cast<const char*>(data), size);
            text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
            result = text;
        } else if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data, sizeof(number));
            result = std::to_string(number);
        }
    }
    RegCloseKey(key);
    return result;
}
#else
std::optional<std::string> Environment(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}
#endif

}  // namespace

std::string EnvironmentName(std::string_view name) {
    std::string variable = "TORVANE_";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool wordStart = i > 0 && std::isupper(c) &&
                               !std::isupper(static_cast<unsigned char>(name[i - 1]));
        if (wordStart) variable += '_';
        variable += static_cast<char>(std::toupper(c));
    }
    return variable;
}

namespace {

// The environment variable, then the registry (the port's subkeys, and the common keys when
// `common`).
Setting Lookup(const std::string& variable, std::string_view name, int portIndex, bool common) {
    if (auto value = Environment(variable); value && !value->empty()) {
        return {*value, variable};
    }
#ifdef _WIN32
    const std::string base = "Software\\Torvane";
    std::vector<std::pair<HKEY, std::string>> keys;
    if (portIndex >= 0) {
        const std::string port = base + "\\COM" + std::to_string(portIndex + 1);
        keys.push_back({HKEY_CURRENT_USER, port});
        keys.push_back({HKEY_LOCAL_MACHINE, port});
    }
    if (common) {
        keys.push_back({HKEY_CURRENT_USER, base});
        keys.push_back({HKEY_LOCAL_MACHINE, base});
    }
    for (const auto& [root, subkey] : keys) {
        if (auto value = RegistryValue(root, subkey, name); value && !value->empty()) {
            return {*value, (root == HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\") + subkey};
        }
    }
#else
    (void)name;
    (void)portIndex;
    (void)common;
#endif
    return {};
}

}  // namespace

Setting ReadSetting(std::string_view name, int portIndex) {
    return Lookup(EnvironmentName(name), name, portIndex, true);
}

int PortIndex(const char* name) {
    std::string_view text = name ? name : "";
    if (text.substr(0, 4) == "\\\\.\\") text.remove_prefix(4);
    const std::string_view digits = text.size() > 3 ? text.substr(3) : std::string_view{};
    const bool isCom = text.size() > 3 && text.size() <= 6 &&
                       std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
                       std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
                       std::toupper(static_cast<unsigned char>(text[2])) == 'M' &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos &&
                       digits[0] != '0';
    if (!isCom) return -1;
    return static_cast<int>(std::stoul(std::string(digits))) - 1;
}

Setting PortMapping(int portIndex) {
    if (portIndex < 0) return {};
    return Lookup("TORVANE_COM" + std::to_string(portIndex + 1), "Port", portIndex, false);
}

bool Setting::Is(std::string_view lowerName) const {
    return value.size() == lowerName.size() &&
           std::equal(value.begin(), value.end(), lowerName.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace settings
