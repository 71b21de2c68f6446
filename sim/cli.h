#pragma once

#include <getopt.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace torvane::sim {

// A bad command line: the tool prints the message and exits with code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A decimal number in [min, max]; `what` names the argument in the error.
long ParseNumber(std::string_view text, long min, long max, std::string_view what);

// Character format of a serial line, e.g. "8N1": data bits 5..8, parity N/E/O/M/S, stop bits 1..2.
struct CharFormat {
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;

    // Start bit + data bits + parity bit + stop bits.
    int BitsPerChar() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
};

CharFormat ParseCharFormat(std::string_view text, std::string_view what);

// The option ids of --help and --version, which every tool's table holds; its own ids start
// at 256.
enum CommonOptionId { kHelpOption = 1, kVersionOption = 2 };

struct ToolText {
    const char* name;
    const char* help;
};

// Walks argv with getopt_long (long options only) and hands each option and its argument to
// `apply`. --help prints the tool's help and --version its name and version, both exiting
// with 0; an unknown option or a stray argument is a UsageError.
void ParseLongOptions(int argc, char** argv, const option* options, const ToolText& tool,
                      const std::function<void(int id, std::string_view arg)>& apply);

// Runs a tool's body: a UsageError gives "<name>: <message>" and exit code 2, any other error
// "<name>: <message>" and exit code 1.
int RunTool(const char* name, const std::function<int()>& body);

}  // namespace torvane::sim
