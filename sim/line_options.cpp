/*
 * Turns the command line of torvane-line into a LineOptions. ParseLongOptions walks the arguments
 * and calls back with one option id at a time, and the callback converts the value and stores it.
 * End B's settings are held aside until the walk is over, because they fall back on end A's, which
 * may come later on the command line. Mismatched then tells the caller whether the ends need
 * decoders.
 */
#include "sim/line_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>

namespace torvane::sim {
namespace {

// The defaults named here are set elsewhere and must be kept in step by hand: 9600 in LineOptions,
// 8N1 in CharFormat, flip's byte 3 and bit 0 in Fault, the 256 bytes in FrameRecorder.
constexpr const char* kHelp = R"(Usage: torvane-line [options]

A virtual serial line between two new ptys, A and B, that delivers every byte when its last
bit would arrive on a real line at the given baud rate and character format.

Options:
  --baud N          baud rate (default 9600)
  --format DPS      data bits 5..8, parity N/E/O/M/S, stop bits 1..2 (default 8N1)
  --baud-b N        end B's UART runs at N baud instead (a device set to another rate)
  --format-b DPS    end B's UART has this format instead; with either, each end reads
                    what the other sends as a real UART of its own format would: a
                    falling edge starts a character, bits are sampled in their middle,
                    a low stop bit gives the byte 0 (a framing error), parity is unchecked
  --link-a PATH     symbolic link to end A (removed on exit)
  --link-b PATH     symbolic link to end B (removed on exit)
  --log FILE        frame log, one line per frame:
                      <monotonic µs of its first start bit> <A>B|B>A> <length> <hex bytes>
                    a silence of 3.5 character times or 256 bytes end a frame
  --control PATH    UNIX stream socket for fault commands (below); refused when PATH
                    exists and is not a socket
  --seed N          seed of the noise bytes (default: random)
  --help            this text
  --version         the version of the tool

Once ready it prints "a PATH" and "b PATH" on stdout. SIGINT or SIGTERM ends it.
Either end may be closed and opened again at any time; what comes down the line toward an
end that no one has open is lost, and so is what its last user left unread.

Control commands, one per line, each answered with one line "ok ..." or "error ...".
Faults act on the next frame of a direction: DIR is b>a (default: the replies when the
master sits on A) or a>b.
  noise-before N [DIR]    N random bytes right before the frame
  noise-after N [DIR]     N random bytes right after it
  drop [DIR]              the frame is not delivered (silence)
  cut N [DIR]             only its first N bytes are delivered
  flip [K [BIT]] [DIR]    bit BIT (default 0) of byte K (default 3, from 0) is inverted
  chatter [DIR]           random bytes back to back until clear
  clear                   cancel waiting faults and chatter in both directions
  status                  the waiting faults and chatter of both directions
e.g.  echo drop | socat - UNIX-CONNECT:PATH
)";
constexpr ToolText kTool{"torvane-line", kHelp};

// Starts at 256 to stay clear of kHelpOption and kVersionOption, which share the table below.
enum OptionId { kBaud = 256, kFormat, kBaudB, kFormatB, kLinkA, kLinkB, kLog, kControl, kSeed };

}  // namespace

LineOptions ParseLineOptions(int argc, char** argv) {
    // With a null flag pointer getopt_long returns the last field, the id that the switch
    // receives. The all-zero entry ends the table, since no length is passed along.
    static const option kOptions[] = {
        {"baud", required_argument, nullptr, kBaud},
        {"format", required_argument, nullptr, kFormat},
        {"baud-b", required_argument, nullptr, kBaudB},
        {"format-b", required_argument, nullptr, kFormatB},
        {"link-a", required_argument, nullptr, kLinkA},
        {"link-b", required_argument, nullptr, kLinkB},
        {"log", required_argument, nullptr, kLog},
        {"control", required_argument, nullptr, kControl},
        {"seed", required_argument, nullptr, kSeed},
        {"help", no_argument, nullptr, kHelpOption},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    LineOptions o;
    // 0 means not given; the lower limit of 50 keeps a user from entering it.
    int baudB = 0;
    std::optional<CharFormat> formatB;
    // Set before the walk, so that --seed replaces it.
    o.seed = std::random_device{}();
    ParseLongOptions(argc, argv, kOptions, kTool, [&](int id, std::string_view arg) {
        switch (id) {
            case kBaud:
                // The lower limit also keeps CharNs from dividing by zero, and the upper one fits
                // an int, so the cast loses nothing.
                o.baud = static_cast<int>(ParseNumber(arg, 50, 4'000'000, "--baud"));
                break;
            case kFormat:
                o.format = ParseCharFormat(arg, "--format");
                break;
            case kBaudB:
                baudB = static_cast<int>(ParseNumber(arg, 50, 4'000'000, "--baud-b"));
                break;
            case kFormatB:
                formatB = ParseCharFormat(arg, "--format-b");
                break;
            case kLinkA:
                o.linkA = arg;
                break;
            case kLinkB:
                o.linkB = arg;
                break;
            case kLog:
                o.logPath = arg;
                break;
            case kControl:
                o.controlPath = arg;
                break;
            case kSeed:
                o.seed = static_cast<uint32_t>(ParseNumber(arg, 0, 0xFFFFFFFFL, "--seed"));
                break;
        }
    });
    // Either option alone gives B its own UART, and the missing half comes from A: --baud-b 19200
    // with --format 8E1 gives B 19200 8E1. With neither, o.b keeps baud 0, which B() takes to mean
    // the same as A.
    if (baudB != 0 || formatB) o.b = {baudB != 0 ? baudB : o.baud, formatB.value_or(o.format)};
    return o;
}

// Compares the settings in effect, not whether the options were given: --baud-b 9600 beside the
// default 9600 is no mismatch, and the line then runs without decoders.
bool LineOptions::Mismatched() const {
    const UartFormat a = A();
    const UartFormat other = B();
    return a.baud != other.baud || a.format.dataBits != other.format.dataBits ||
           a.format.parity != other.format.parity || a.format.stopBits != other.format.stopBits;
}

}  // namespace torvane::sim
