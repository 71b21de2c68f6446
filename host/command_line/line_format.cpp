#include "host/command_line/line_format.h"

#include <array>
#include <cctype>

#include "host/command_line/options.h"

namespace host {
namespace {

struct BaudRate {
    std::uint32_t baud;
    bool onLinux;  // termios has no 14400, 56000, 128000 or 256000
};

// The module's table, in its index order.
constexpr std::array<BaudRate, 15> kModuleRates = {{
    {110, true},
    {300, true},
    {600, true},
    {1200, true},
    {2400, true},
    {4800, true},
    {9600, true},
    {14400, false},
    {19200, true},
    {38400, true},
    {56000, false},
    {57600, true},
    {115200, true},
    {128000, false},
    {256000, false},
}};

constexpr bool Offered(const BaudRate& rate) {
#ifdef _WIN32
    return rate.baud != 0;
#else
    return rate.onLinux;
#endif
}

}  // namespace

std::string SupportedBaudRates() {
    std::string text;
    for (const BaudRate& rate : kModuleRates) {
        if (Offered(rate)) text += (text.empty() ? "" : " ") + std::to_string(rate.baud);
    }
    return text;
}

std::uint32_t BaudIndex(const std::string& option, const std::string& text) {
    for (std::uint32_t i = 0; i < kModuleRates.size(); ++i) {
        if (std::to_string(kModuleRates[i].baud) != text) continue;
        if (Offered(kModuleRates[i])) return i;
        throw UsageError{option, "'" + text +
                                     "' is in the module's table, but Linux serial ports have "
                                     "no such rate; supported: " +
                                     SupportedBaudRates()};
    }
    throw UsageError{
        option, "'" + text + "' is no baud rate of the module; supported: " + SupportedBaudRates()};
}

void CheckLineFormat(const Options& options) {
    // A 7N1 request changes nothing on a port that keeps 8 data bits without parity (a pty),
    // and the serial layer then refuses it; with parity or two stop bits it goes through.
    if (options.dataBits == 7 && options.parityIndex == 2 && options.stopBits == 1) {
        throw UsageError{"-d",
                         "7 data bits without parity need 2 stop bits (-s 2): 7N1 is not "
                         "supported; use 7E1, 7O1, 7N2 or 8 data bits"};
    }
}

}  // namespace host
