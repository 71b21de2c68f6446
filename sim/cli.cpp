/*
 * Turns command-line words into checked values and a tool's outcome into an exit status. The
 * parsers throw UsageError with a message that quotes the bad word; RunTool, wrapped around the
 * tool's body, catches it, prints it and returns 2, while other standard exceptions give 1.
 */
#include "sim/cli.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "torvane/version.h"

namespace torvane::sim {

long ParseNumber(std::string_view text, long min, long max, std::string_view what) {
    long value = 0;
    // from_chars takes no leading blank or plus sign, and the end check refuses trailing text:
    // "12x" stops at the x and is rejected.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError("bad " + std::string(what) + " '" + std::string(text) + "' (expected " +
                         std::to_string(min) + ".." + std::to_string(max) + ")");
    }
    return value;
}

void ParseLongOptions(int argc, char** argv, const option* options, const ToolText& tool,
                      const std::function<void(int id, std::string_view arg)>& apply) {
    // Silences getopt's own messages, since the error is thrown instead; optind = 1 starts the
    // scan afresh on each call.
    opterr = 0;
    optind = 1;
    int id = 0;
    while ((id = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        if (id == kHelpOption) {
            std::fputs(tool.help, stdout);
            std::exit(0);
        }
        if (id == kVersionOption) {
            std::printf("%s %s\n", tool.name, TORVANE_VERSION);
            std::exit(0);
        }
        if (id == '?' || id == ':') {
            throw UsageError("bad option '" + std::string(argv[optind - 1]) + "' (see --help)");
        }
        // Options without an argument leave optarg null; they pass an empty text.
        apply(id, optarg != nullptr ? optarg : "");
    }
    if (optind < argc) {
        throw UsageError("unexpected argument '" + std::string(argv[optind]) + "'");
    }
}

CharFormat ParseCharFormat(std::string_view text, std::string_view what) {
    const auto bad = [&] {
        return UsageError(
            "bad " + std::string(what) + " '" + std::string(text) +
            "' (expected e.g. 8N1: data bits 5..8, parity N/E/O/M/S, stop bits 1..2)");
    };
    if (text.size() != 3) {
        throw bad();
    }
    CharFormat f;
    f.dataBits = text[0] - '0';
    // Lower case is folded first, so 8e1 gives 8, 'E' and 1. A character that is no letter is
    // caught by the NEOMS check below.
    f.parity = static_cast<char>(text[1] >= 'a' ? text[1] - 'a' + 'A' : text[1]);
    f.stopBits = text[2] - '0';
    if (f.dataBits < 5 || f.dataBits > 8 ||
        std::string_view("NEOMS").find(f.parity) == std::string_view::npos || f.stopBits < 1 ||
        f.stopBits > 2) {
        throw bad();
    }
    return f;
}

int RunTool(const char* name, const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

}  // namespace torvane::sim
