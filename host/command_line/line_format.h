// The line formats torvane-scan offers: the module's baud-rate table as far as the target's
// serial layer has the rate, and the data-bits, parity and stop-bits combinations a port takes.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct Options;

// The module's table index of a baud rate. Throws UsageError naming `option` and the rates.
std::uint32_t BaudIndex(const std::string& option, const std::string& text);

// The rates BaudIndex accepts, ascending, separated by blanks.
std::string SupportedBaudRates();

// Refuses a combination of data bits, parity and stop bits that no port takes. Throws UsageError.
void CheckLineFormat(const Options& options);

}  // namespace host
