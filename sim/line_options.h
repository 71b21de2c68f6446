#pragma once

#include <cstdint>
#include <string>

#include "sim/cli.h"
#include "sim/uart_decoder.h"

namespace torvane::sim {

struct LineOptions {
    int baud = 9600;
    CharFormat format;
    // End B's UART when it differs from end A's (--baud-b, --format-b): what one end sends,
    // the other reads as its own format gives it.
    UartFormat b{0, {}};
    std::string linkA;
    std::string linkB;
    std::string logPath;      // empty: no frame log
    std::string controlPath;  // empty: no control socket
    uint32_t seed = 0;        // of the noise bytes

    UartFormat A() const { return {baud, format}; }
    UartFormat B() const { return b.baud != 0 ? b : A(); }
    bool Mismatched() const;
};

// Time of one character on the wire.
inline int64_t CharNs(const UartFormat& u) {
    return int64_t{u.format.BitsPerChar()} * 1'000'000'000 / u.baud;
}

// Parses the command line of torvane-line; prints the help and exits on --help. Throws
// UsageError on a bad argument.
LineOptions ParseLineOptions(int argc, char** argv);

}  // namespace torvane::sim
