/*
 * Turns the command line of torvane-sim into a SimOptions. A getopt table gives each long option
 * an id, ParseLongOptions hands id and argument to a lambda, and the lambda checks the value and
 * stores it over the default. Ranges, holes and refusals have small text parsers of their own,
 * which report bad input as a UsageError that names the option. Rules that involve two options are
 * checked after the last one is read, so the order on the command line does not matter.
 */
#include "sim/sim_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sim/cli.h"

namespace torvane::sim {
namespace {

// Printed as it stands, so the line breaks and columns here are what the user sees. The defaults
// are repeated by hand from the initializers in SimOptions, and the value layout describes what
// SimMap does; a change in either place has to be made here too. The raw literal ends at the first
// closing parenthesis followed by a double quote, so that pair cannot appear in the text.
constexpr const char* kHelp = R"(Usage: torvane-sim [options]

A Modbus RTU slave (one station) on a new pty or on a serial device.

Options:
  --device PATH        serve this device instead of a new pty
  --link PATH          make PATH a symbolic link to the new pty (removed on exit)
  --tcp PORT           also serve the new pty's line as RTU over TCP on 127.0.0.1:PORT (a
                       device server: one client at a time, a new one replaces the old)
  --station N          station address, 1..247 (default 1)
  --baud N             baud rate (default 9600)
  --parity N|E|O       parity (default N)
  --data-bits N        data bits, 5..8 (default 8)
  --stop-bits N        stop bits, 1..2 (default 1)
  --coils S:N          mapped coils, wire addresses S..S+N-1 (default 0:200)
  --inputs S:N         mapped discrete inputs (default 0:100)
  --input-regs S:N     mapped input registers (default 0:200)
  --holding-regs S:N   mapped holding registers (default 0:500)
  --fixed              fixed map, nothing moves
  --tick MS            period of the moving values (default 1000)
  --quiet              no log of requests on stderr
  --holes LIST         wire addresses that no table has, e.g. 5,12,40-43: requests that
                       touch one get exception 2
  --max-quantity N     reads of more than N items get exception 3
  --refuse-once LIST   read requests answered with an exception once, by number from the
                       first read and code, e.g. 40:3,90:2
  --drop-replies PCT   leave PCT percent of the requests unanswered (0..100)
  --seed N             seed of the unanswered requests (default 1): the same seed and the
                       same requests give the same losses
  --help               this text
  --version            the version of the tool

On a new pty the first line on stdout is "pty PATH" (on a device "device PATH"), printed
once the slave serves; with --tcp a line "tcp 127.0.0.1:PORT" follows. SIGINT or SIGTERM ends it cleanly (exit code 0); a device that hangs
up ends it with exit code 1.

Fixed patterns (wire addresses, 0-based; what --fixed serves everywhere):
  holding register i = i          input register i = 1000 + i
  coil i = i % 2                  discrete input i = (i / 2) % 2

Moving values (without --fixed), updated every tick over the patterns; n = ticks since start:
  holding and input registers
    0     counter n (16 bits, wraps)
    1     round(1000 * sin(phase)) as a signed 16-bit value
    2, 3  100 * sin(phase) as a 32-bit float, low word in register 2, high word in 3
    4, 5  milliseconds since start, 32 bits, low word in register 4, high word in 5
    6     n % 10000 in BCD
  where phase = 2 pi * (seconds since start) / 10.
  coils 0..7             coil k = bit k of n (coil 0 toggles every tick)
  discrete inputs 0..7   input k = not bit k of n

Reads and writes outside the mapped ranges get exception 2. Writes are kept; at the moving
addresses the next tick overwrites them. Requests for other stations get no answer.
)";
constexpr ToolText kTool{"torvane-sim", kHelp};

// Reads "START:COUNT" as a table range. `what` is the option's name, used only in error messages.
TableRange ParseRange(std::string_view text, std::string_view what) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw UsageError("bad " + std::string(what) + " '" + std::string(text) +
                         "' (expected START:COUNT)");
    }
    TableRange r;
    r.start = static_cast<int>(ParseNumber(text.substr(0, colon), 0, 65535, what));
    // The upper bound depends on the start just parsed, so a range cannot run past wire address
    // 65535: for "65530:6" the largest count is 65536 - 65530 = 6, and a 7 is out of range. A
    // count of 0 is allowed and leaves the table without addresses.
    r.count = static_cast<int>(ParseNumber(text.substr(colon + 1), 0, 65536 - r.start, what));
    return r;
}

// The ids start at 256, above every character value, so they cannot be mistaken for the single
// characters that getopt_long also returns, such as '?'.
enum OptionId {
    kDevice = 256,
    kLink,
    kStation,
    kBaud,
    kParity,
    kDataBits,
    kStopBits,
    kCoils,
    kInputs,
    kInputRegs,
    kHoldingRegs,
    kFixed,
    kTick,
    kQuiet,
    kHoles,
    kMaxQuantity,
    kDropReplies,
    kSeed,
    kTcp,
    kRefuseOnce,
};

// "5,12,40-43" -> 5, 12, 40, 41, 42, 43.
std::vector<int> ParseHoles(std::string_view text) {
    std::vector<int> holes;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        // Without a comma find gives npos, and substr then takes the whole rest as the last item;
        // the break below ends the loop for that case. A list that ends in a comma stops at the
        // loop condition instead, because nothing is left after the prefix is removed.
        const std::string_view item = text.substr(0, comma);
        const size_t dash = item.find('-');
        const long first = ParseNumber(item.substr(0, dash), 0, 65535, "--holes");
        // A single address is treated as a range of one. For a real range `first` is the lower
        // bound of the second number, so "43-40" is out of range rather than an empty range.
        const long last = dash == std::string_view::npos
                              ? first
                              : ParseNumber(item.substr(dash + 1), first, 65535, "--holes");
        // Addresses are appended in the order given and repeated ones are kept: "5,4-6" gives 5,
        // 4, 5, 6. Code that uses the list cannot count on it being sorted or unique.
        for (long a = first; a <= last; ++a) holes.push_back(static_cast<int>(a));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return holes;
}

// "40:3,90:2" -> {40: 3, 90: 2}.
std::map<long, int> ParseRefusals(std::string_view text) {
    std::map<long, int> refusals;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos)
            throw UsageError("--refuse-once takes NUMBER:CODE items, not '" + std::string(item) +
                             "'");
        // Numbers start at 1 because the first read request is number 1. A number given twice
        // keeps the later code: "40:3,40:2" leaves {40: 2}. Any code from 1 to 255 is taken, not
        // just those that Modbus defines.
        refusals[ParseNumber(item.substr(0, colon), 1, 4294967295L, "--refuse-once")] =
            static_cast<int>(ParseNumber(item.substr(colon + 1), 1, 255, "--refuse-once"));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return refusals;
}

}  // namespace

// Starts from the defaults of SimOptions and changes only what the command line names. An option
// given twice takes its last value, and this holds for lists as well: "--holes 5 --holes 7" leaves
// 7 alone, since each assignment replaces the whole vector.
SimOptions ParseSimOptions(int argc, char** argv) {
    // A new option needs an id, an entry here, a case in the lambda and a line in the help text.
    // The entry of zeros at the end is how getopt_long finds the end of the table.
    static const option kOptions[] = {
        {"device", required_argument, nullptr, kDevice},
        {"link", required_argument, nullptr, kLink},
        {"station", required_argument, nullptr, kStation},
        {"baud", required_argument, nullptr, kBaud},
        {"parity", required_argument, nullptr, kParity},
        {"data-bits", required_argument, nullptr, kDataBits},
        {"stop-bits", required_argument, nullptr, kStopBits},
        {"coils", required_argument, nullptr, kCoils},
        {"inputs", required_argument, nullptr, kInputs},
        {"input-regs", required_argument, nullptr, kInputRegs},
        {"holding-regs", required_argument, nullptr, kHoldingRegs},
        {"fixed", no_argument, nullptr, kFixed},
        {"tick", required_argument, nullptr, kTick},
        {"quiet", no_argument, nullptr, kQuiet},
        {"holes", required_argument, nullptr, kHoles},
        {"max-quantity", required_argument, nullptr, kMaxQuantity},
        {"drop-replies", required_argument, nullptr, kDropReplies},
        {"seed", required_argument, nullptr, kSeed},
        {"tcp", required_argument, nullptr, kTcp},
        {"refuse-once", required_argument, nullptr, kRefuseOnce},
        {"help", no_argument, nullptr, kHelpOption},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    SimOptions o;
    ParseLongOptions(argc, argv, kOptions, kTool, [&](int id, std::string_view arg) {
        switch (id) {
            case kDevice:
                o.device = arg;
                break;
            case kLink:
                o.link = arg;
                break;
            case kStation:
                o.station = static_cast<int>(ParseNumber(arg, 1, 247, "--station"));
                break;
            case kBaud:
                o.baud = static_cast<int>(ParseNumber(arg, 50, 4'000'000, "--baud"));
                break;
            case kParity:
                // Only the exact capital letters pass, so arg has one character when arg[0] is
                // read below.
                if (arg != "N" && arg != "E" && arg != "O") {
                    throw UsageError("bad --parity '" + std::string(arg) +
                                     "' (expected N, E or O)");
                }
                o.parity = arg[0];
                break;
            case kDataBits:
                o.dataBits = static_cast<int>(ParseNumber(arg, 5, 8, "--data-bits"));
                break;
            case kStopBits:
                o.stopBits = static_cast<int>(ParseNumber(arg, 1, 2, "--stop-bits"));
                break;
            case kCoils:
                o.coils = ParseRange(arg, "--coils");
                break;
            case kInputs:
                o.inputs = ParseRange(arg, "--inputs");
                break;
            case kInputRegs:
                o.inputRegs = ParseRange(arg, "--input-regs");
                break;
            case kHoldingRegs:
                o.holdingRegs = ParseRange(arg, "--holding-regs");
                break;
            case kFixed:
                o.fixed = true;
                break;
            case kTick:
                // The minimum of 1 keeps the period above zero; with 0 the main loop would never
                // wait. The maximum is one hour.
                o.tickMs = static_cast<int>(ParseNumber(arg, 1, 3'600'000, "--tick"));
                break;
            case kQuiet:
                o.quiet = true;
                break;
            case kHoles:
                o.holes = ParseHoles(arg);
                break;
            case kRefuseOnce:
                o.refuseOnce = ParseRefusals(arg);
                break;
            case kMaxQuantity:
                // 2000 is the most coils or discrete inputs that one Modbus read may ask for. 0 is
                // not accepted, because in SimOptions it stands for no limit.
                o.maxQuantity = static_cast<int>(ParseNumber(arg, 1, 2000, "--max-quantity"));
                break;
            case kDropReplies:
                o.dropPercent = static_cast<int>(ParseNumber(arg, 0, 100, "--drop-replies"));
                break;
            case kSeed:
                o.seed = static_cast<uint32_t>(ParseNumber(arg, 0, 4294967295L, "--seed"));
                break;
            case kTcp:
                // 0 is refused here, as tcpPort 0 means that no relay is wanted.
                o.tcpPort = static_cast<int>(ParseNumber(arg, 1, 65535, "--tcp"));
                break;
        }
    });
    if (!o.device.empty() && !o.link.empty()) {
        throw UsageError("--link goes with a new pty, not with --device");
    }
    // Run depends on this check: it takes the slave end of the pty for the relay without asking
    // whether there is a pty.
    if (!o.device.empty() && o.tcpPort != 0) {
        throw UsageError("--tcp goes with a new pty, not with --device");
    }
    return o;
}

}  // namespace torvane::sim
