// The device a port name opens on POSIX; also used by torvane-scan to look at that device.
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/posix_comm_api.h"

int PosixCommApi::PortIndex(const char* name) {
    std::string_view text = name ? name : "";
    // The device prefix is optional: both \\.\COM12 and com12 give index 11.
    if (text.substr(0, 4) == "\\\\.\\") text.remove_prefix(4);
    const std::string_view digits = text.size() > 3 ? text.substr(3) : std::string_view{};
    // Accepts COM1 to COM999 in either case. A leading zero is refused, so the result is never
    // negative for an accepted name.
    const bool isCom = text.size() > 3 && text.size() <= 6 &&
                       std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
                       std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
                       std::toupper(static_cast<unsigned char>(text[2])) == 'M' &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos &&
                       digits[0] != '0';
    if (!isCom) return -1;
    return static_cast<int>(std::stoul(std::string(digits))) - 1;
}

// COM3 takes the path in TORVANE_COM3, or /dev/ttyS2 when that variable is unset or empty. A name
// that is not a COM port is returned unchanged, as a path of its own.
std::string PosixCommApi::DevicePath(const char* name) {
    const int index = PortIndex(name);
    if (index < 0) return std::string(name ? name : "");
    const char* mapped = std::getenv(("TORVANE_COM" + std::to_string(index + 1)).c_str());
    if (mapped && *mapped) return mapped;
    return "/dev/ttyS" + std::to_string(index);
}
