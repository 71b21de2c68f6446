#pragma once

#include <cstdint>
#include <string>

#include "sim/cli.h"

namespace torvane::sim {

struct LineOptions {
    int baud = 9600;
    CharFormat format;
    std::string linkA;
    std::string linkB;
    std::string logPath;      // empty: no frame log
    std::string controlPath;  // empty: no control socket
    uint32_t seed = 0;        // of the noise bytes

    // Time of one character on the wire.
    int64_t CharNs() const { return int64_t{format.BitsPerChar()} * 1'000'000'000 / baud; }
};

// Parses the command line of torvane-line; prints the help and exits on --help. Throws
// UsageError on a bad argument.
LineOptions ParseLineOptions(int argc, char** argv);

}  // namespace torvane::sim
