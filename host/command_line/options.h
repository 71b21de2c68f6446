// The command line of torvane-scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/tags/tag_entry.h"
#include "host/tags/word_order.h"
#include "torvane/driver_interface.h"

namespace host {

struct WriteRequest {
    TagEntry tag;
    std::string valueText;
    TagValue value{};
};

struct Options {
    std::string port;            // as given
    std::int16_t portIndex = 0;  // 0 is COM1
    std::string devicePath;      // a device path given as the port (Linux)
    std::uint32_t baud = 19200;
    std::uint32_t baudIndex = 8;
    std::int16_t parityIndex = 1;  // 0 odd, 1 even, 2 none, 3 mark, 4 space
    int dataBits = 8;
    int stopBits = 1;
    bool rs485 = false;
    bool reopen = true;  // reopen a lost port with back-off instead of exiting
    std::uint32_t timeoutMs = 1000;
    bool timeoutGiven = false;
    std::string station = "1";
    std::string tagFile;
    std::vector<TagEntry> tags;  // from the command line
    std::vector<WriteRequest> writes;
    std::uint32_t count = 0;  // live scans; 0 runs until interrupted
    bool countGiven = false;
    std::uint32_t intervalMs = 1000;
    bool json = false;
    bool trace = false;
    bool stats = false;                        // the module's counters per station
    WordOrder wordOrder = WordOrder::Module;   // of 32-bit values on the device, for the display
    std::optional<std::uint32_t> demoteAfter;  // TORVANE_DEMOTE_AFTER for the module
    std::optional<std::uint32_t> demoteForMs;  // TORVANE_DEMOTE_FOR_MS for the module
    std::string replyEnd;        // "frame" or "silence"; empty: the module's own setting
    std::string echo;            // "on" or "off"; empty: the module's own setting
    std::int32_t findFirst = 0;  // --find-stations FIRST:LAST; 0 when not asked for
    std::int32_t findLast = 0;
    // Request path settings for the module: variable and value, e.g. TORVANE_RETRIES=2.
    std::vector<std::pair<std::string, std::string>> requestSettings;
    bool info = false;
    bool plan = false;  // print the blocks each block plan polls, send nothing
    bool help = false;
    bool version = false;
    std::string modulePath;
};

// A bad command line: the argument it concerns and what is wrong with it.
struct UsageError {
    std::string argument;
    std::string message;
};

// Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

const char* UsageText();

}  // namespace host
