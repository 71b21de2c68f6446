/*
 * Turns the argument list into an Options record, or throws UsageError at the first argument that
 * does not fit. ParseOptions looks each option up in a table and runs its handler, which checks
 * the value and writes it into the shared record. Port and tags are kept aside until every option
 * has been read, and only then parsed and checked together with the settings. A repeated option
 * replaces the earlier value, except that writes and request settings are appended in the order
 * given. Errors in tag or value text arrive as TextError and leave as UsageError naming the
 * argument.
 */
#include "host/command_line/options.h"

#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <string_view>

#include "host/command_line/line_format.h"
#include "host/tags/tag_value_text.h"
#include "platform/net/net_address.h"

namespace host {
namespace {

// Both spellings must be lower case, because the user's text is lowered before it is compared with
// them. The index is what goes into Options::parityIndex.
struct ParityName {
    const char* name;
    const char* letter;
    std::int16_t index;
};
constexpr std::array<ParityName, 5> kParities = {{
    {"odd", "o", 0},
    {"even", "e", 1},
    {"none", "n", 2},
    {"mark", "m", 3},
    {"space", "s", 4},
}};

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for non-ASCII bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Takes decimal digits only, without sign, blanks or base prefix; leading zeros pass, so "007" is
// 7. At most ten digits are read, and 9999999999 still fits 64 bits, so the sum cannot overflow
// before the 32-bit test refuses values such as 4294967296.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Both bounds are inclusive. Text that is no number and a number out of range give the same
// message, which names the option as the user typed it.
std::uint32_t Number(const std::string& option, std::string_view text, std::uint32_t low,
                     std::uint32_t high) {
    const auto value = ParseUnsigned(text);
    if (!value || *value < low || *value > high) {
        throw UsageError{option, "'" + std::string(text) + "' must be a number from " +
                                     std::to_string(low) + " to " + std::to_string(high)};
    }
    return *value;
}

// The module opens port indexes 0..63 only.
constexpr std::uint32_t kLastPortIndex = 63;

// Tries the forms in a fixed order: index, COM name, network name and, outside Windows, device
// path. The first form that matches decides, so a bad COM number is reported as such and not tried
// as a path. Network names and paths leave portIndex at 0 and are carried in devicePath.
void SetPort(Options& options, const std::string& text) {
    options.port = text;
    const auto beyond = [&text] {
        return UsageError{"port", "'" + text + "' is beyond the module's ports: indexes 0.." +
                                      std::to_string(kLastPortIndex) + ", COM1..COM" +
                                      std::to_string(kLastPortIndex + 1)};
    };
    if (const auto index = ParseUnsigned(text)) {
        if (*index > kLastPortIndex) throw beyond();
        options.portIndex = static_cast<std::int16_t>(*index);
        return;
    }
    const std::string lower = Lower(text);
    // The prefix matches in any case, and the digits after it can be taken from the unlowered
    // text. Anything starting with "com" is settled here: "combo" throws.
    if (lower.rfind("com", 0) == 0) {
        const auto number = ParseUnsigned(std::string_view(text).substr(3));
        if (!number || *number < 1) {
            throw UsageError{"port", "'" + text + "' is no COM port name (COM1, COM2, ...)"};
        }
        if (*number > kLastPortIndex + 1) throw beyond();
        // COM names count from 1 and indexes from 0: COM1 becomes 0 and COM64 becomes 63, the last
        // one allowed.
        options.portIndex = static_cast<std::int16_t>(*number - 1);
        return;
    }
    if (net::IsNetworkName(text)) {
        if (!net::ParseAddress(text)) {
            throw UsageError{"port", "'" + text +
                                         "' is no device server address (tcp://HOST:PORT or "
                                         "rfc2217://HOST:PORT)"};
        }
        options.devicePath = text;
        options.portIndex = 0;
        return;
    }
#ifndef _WIN32
    // Only a slash marks a path, so a bare "ttyUSB0" is refused while "./ttyUSB0" is taken.
    // Whether the device exists is not checked here.
    if (text.find('/') != std::string::npos) {
        options.devicePath = text;
        options.portIndex = 0;
        return;
    }
#endif
    throw UsageError{"port", "'" + text + "' is no port index, COM port name" +
#ifdef _WIN32
                                 std::string()
#else
                                 std::string(" or device path")
#endif
    };
}

// TAG=VALUE, or ARRAY=V1,V2,... as one write per item, in order.
std::vector<WriteRequest> ParseWrite(const std::string& text) {
    // Splits at the first equals sign; a further one stays in the value text.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw UsageError{"--write", "'" + text + "' needs TAG=VALUE, e.g. 4x2:bcd=1234"};
    }
    std::vector<WriteRequest> requests;
    try {
        const TagEntry tag = ParseTagEntry(text.substr(0, equals));
        std::vector<std::string> values;
        // Only the part after the equals sign is cut at commas, so the comma of an array length
        // does not count: "4x10,3=1,2,3" gives three values. Empty pieces are kept, so "1," is two
        // values. For the last piece comma is npos, and substr stops at the end of the text.
        for (std::size_t start = equals + 1;;) {
            const std::size_t comma = text.find(',', start);
            values.push_back(text.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // A length of 0 marks a tag that is not an array and takes exactly one value.
        const std::size_t items = tag.length == 0 ? 1 : static_cast<std::size_t>(tag.length);
        if (values.size() != items) {
            throw TextError{"the tag takes " + std::to_string(items) + " value" +
                            (items == 1 ? "" : "s") + ", given " + std::to_string(values.size())};
        }
        for (std::size_t k = 0; k < items; ++k) {
            WriteRequest request;
            request.tag = tag;
            // Each item becomes a tag of its own, named after its address, with length 0 so that
            // it counts as a single value from here on. The type is kept from the array tag.
            if (tag.length != 0) {
                request.tag.address = ItemAddress(tag, static_cast<int>(k));
                request.tag.name = request.tag.address;
                request.tag.length = 0;
            }
            request.valueText = values[k];
            request.value = ParseValue(tag.dataType, values[k]);
            requests.push_back(std::move(request));
        }
    } catch (const TextError& error) {
        // Covers the tag, the number of values and each value. One bad item therefore discards the
        // whole argument, and none of its writes reach the options.
        throw UsageError{"--write", "'" + text + "': " + error.message};
    }
    return requests;
}

// The handler gets the option name as typed, short or long, for its error messages. For an option
// with takesValue false the value passed is an empty string.
struct OptionDef {
    const char* shortName;  // may be null
    const char* longName;
    bool takesValue;
    std::function<void(Options&, const std::string& name, const std::string& value)> apply;
};

// An option that hands a number in low..high to the module as the setting `variable`.
auto RequestNumber(const char* variable, std::uint32_t low, std::uint32_t high) {
    // Captures by copy because the handler outlives this call; `variable` is copied as a pointer,
    // so it must point to text that lasts, such as a literal. The number is written out again from
    // its parsed value: "02" is stored as "2".
    return [=](Options& o, const std::string& name, const std::string& v) {
        o.requestSettings.push_back({variable, std::to_string(Number(name, v, low, high))});
    };
}

const std::vector<OptionDef>& OptionTable() {
    // Built once at the first call and never changed, so the pointers FindOption returns into it
    // stay valid until the program ends.
    static const std::vector<OptionDef> table = {
        {"-b", "--baud", true,
         [](Options& o, const std::string& name, const std::string& v) {
             // BaudIndex throws for text that is no offered rate, so std::stoul below only sees
             // digits from the rate table.
             o.baudIndex = BaudIndex(name, v);
             o.baud = static_cast<std::uint32_t>(std::stoul(v));
         }},
        {"-P", "--parity", true,
         [](Options& o, const std::string& name, const std::string& v) {
             const std::string lower = Lower(v);
             for (const auto& parity : kParities) {
                 if (lower == parity.name || lower == parity.letter) {
                     o.parityIndex = parity.index;
                     return;
                 }
             }
             throw UsageError{name, "'" + v + "' is no parity (none, even, odd, mark, space)"};
         }},
        {"-d", "--data-bits", true,
         [](Options& o, const std::string& name, const std::string& v) {
             if (v != "7" && v != "8") throw UsageError{name, "'" + v + "': data bits are 7 or 8"};
             // The test above leaves a single digit, so subtracting '0' gives the number itself.
             o.dataBits = v[0] - '0';
         }},
        {"-s", "--stop-bits", true,
         [](Options& o, const std::string& name, const std::string& v) {
             if (v != "1" && v != "2") throw UsageError{name, "'" + v + "': stop bits are 1 or 2"};
             o.stopBits = v[0] - '0';
         }},
        {nullptr, "--rs485", false, [](Options& o, auto&, auto&) { o.rs485 = true; }},
        {"-t", "--timeout", true,
         [](Options& o, const std::string& name, const std::string& v) {
             o.timeoutMs = Number(name, v, 1, 600000);
             // Lets ParseOptions tell an explicit time-out, even one equal to the default, from
             // none given; a station search shortens only the latter.
             o.timeoutGiven = true;
         }},
        {"-a", "--station", true,
         [](Options& o, const std::string& name, const std::string& v) {
             if (v.empty()) throw UsageError{name, "empty station"};
             o.station = v;
         }},
        {"-c", "--count", true,
         [](Options& o, const std::string& name, const std::string& v) {
             o.count = Number(name, v, 0, 0xFFFFFFFFu);
             // Needed because 0 is a valid count: "-c 0" together with --write keeps scanning,
             // while --write alone is set to one scan.
             o.countGiven = true;
         }},
        {"-i", "--interval", true,
         [](Options& o, const std::string& name, const std::string& v) {
             o.intervalMs = Number(name, v, 0, 86400000);
         }},
        {nullptr, "--tags", true,
         [](Options& o, const std::string& name, const std::string& v) {
             if (v.empty()) throw UsageError{name, "empty file name"};
             o.tagFile = v;
         }},
        {"-w", "--write", true,
         [](Options& o, auto&, const std::string& v) {
             for (WriteRequest& request : ParseWrite(v)) o.writes.push_back(std::move(request));
         }},
        {nullptr, "--no-reopen", false, [](Options& o, auto&, auto&) { o.reopen = false; }},
        {nullptr, "--json", false, [](Options& o, auto&, auto&) { o.json = true; }},
        {nullptr, "--trace", false, [](Options& o, auto&, auto&) { o.trace = true; }},
        {nullptr, "--stats", false, [](Options& o, auto&, auto&) { o.stats = true; }},
        {nullptr, "--demote-after", true,
         [](Options& o, const std::string& name, const std::string& v) {
             // The field is optional, so 0 given here stays distinct from the option being absent.
             o.demoteAfter = Number(name, v, 0, 1000000);
         }},
        {nullptr, "--demote-for", true,
         [](Options& o, const std::string& name, const std::string& v) {
             o.demoteForMs = Number(name, v, 0, 86400000);
         }},
        {nullptr, "--reply-end", true,
         [](Options& o, const std::string& name, const std::string& v) {
             const std::string lower = Lower(v);
             if (lower != "frame" && lower != "silence")
                 throw UsageError{name, "'" + v + "' is no reply end (frame or silence)"};
             o.replyEnd = lower;
         }},
        {nullptr, "--echo", true,
         [](Options& o, const std::string& name, const std::string& v) {
             const std::string lower = Lower(v);
             if (lower != "on" && lower != "off")
                 throw UsageError{name, "'" + v + "' is no echo setting (on or off)"};
             o.echo = lower;
         }},
        {nullptr, "--word-order", true,
         [](Options& o, const std::string& name, const std::string& v) {
             const std::string lower = Lower(v);
             if (lower != "high" && lower != "low")
                 throw UsageError{name, "'" + v + "' is no word order (high or low)"};
             o.wordOrder = lower == "high" ? WordOrder::HighFirst : WordOrder::LowFirst;
         }},
        {"-B", "--high-word-first", false,
         [](Options& o, auto&, auto&) { o.wordOrder = WordOrder::HighFirst; }},
        {nullptr, "--find-stations", true,
         [](Options& o, const std::string& name, const std::string& v) {
             const std::size_t colon = v.find(':');
             if (colon == std::string::npos) {
                 throw UsageError{name, "'" + v + "' needs FIRST:LAST, e.g. 1:247"};
             }
             // The lower bound of 1 keeps findFirst = 0 free to mean that no search was asked for.
             // Equal ends are allowed: 5:5 searches one station.
             o.findFirst = static_cast<std::int32_t>(Number(name, v.substr(0, colon), 1, 254));
             o.findLast = static_cast<std::int32_t>(Number(name, v.substr(colon + 1), 1, 254));
             if (o.findFirst > o.findLast) throw UsageError{name, "FIRST is above LAST"};
         }},
        {nullptr, "--block-plan", true,
         [](Options& o, const std::string& name, const std::string& v) {
             const std::string lower = Lower(v);
             if (lower != "described" && lower != "wire")
                 throw UsageError{name, "'" + v + "' is no block plan (described or wire)"};
             o.requestSettings.push_back({"TORVANE_BLOCK_PLAN", lower});
         }},
        {nullptr, "--max-registers", true, RequestNumber("TORVANE_MAX_REGISTERS", 1, 125)},
        {nullptr, "--max-bits", true, RequestNumber("TORVANE_MAX_BITS", 1, 2000)},
        {nullptr, "--retries", true, RequestNumber("TORVANE_RETRIES", 0, 5)},
        {nullptr, "--request-gap", true, RequestNumber("TORVANE_REQUEST_GAP_MS", 0, 1000)},
        {nullptr, "--info", false, [](Options& o, auto&, auto&) { o.info = true; }},
        {nullptr, "--plan", false, [](Options& o, auto&, auto&) { o.plan = true; }},
        {nullptr, "--module", true,
         [](Options& o, const std::string& name, const std::string& v) {
             if (v.empty()) throw UsageError{name, "empty path"};
             o.modulePath = v;
         }},
        {"-h", "--help", false, [](Options& o, auto&, auto&) { o.help = true; }},
        {nullptr, "--version", false, [](Options& o, auto&, auto&) { o.version = true; }},
    };
    return table;
}

// Names must match exactly, including case: -b and -B are different options, and shortened long
// names are not found. Returns null for an unknown name.
const OptionDef* FindOption(std::string_view name) {
    for (const auto& def : OptionTable()) {
        if ((def.shortName != nullptr && name == def.shortName) || name == def.longName) {
            return &def;
        }
    }
    return nullptr;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", an empty argument and a dash followed by a digit count as positional, as
        // does everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
            std::isdigit(static_cast<unsigned char>(arg[1]))) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value, -xVALUE, or the value in the next argument.
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Cuts at the first equals sign: "--write=4x2:bcd=1234" gives the value
            // "4x2:bcd=1234".
            if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2) {
            // "-b9600" splits into "-b" and "9600". Short flags cannot be joined for the same
            // reason: in "-Bh" the "h" is taken as a value, which -B refuses.
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        const OptionDef* def = FindOption(name);
        if (def == nullptr) throw UsageError{name, "unknown option (see --help)"};
        if (!def->takesValue) {
            // Tests whether a value is present, not whether it has text, so "--json=" is refused
            // too.
            if (value) throw UsageError{name, "takes no value"};
            def->apply(options, name, "");
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError{name, "needs a value"};
            // The next argument is taken whatever it looks like, even with a leading dash, and is
            // skipped by the loop. In "-t -b" the time-out gets "-b" and fails as a number.
            value = args[++i];
        }
        def->apply(options, name, *value);
    }
    // Help and version need no port, but an option error anywhere on the line has already been
    // thrown by now.
    if (options.help || options.version) return options;
    if (positional.empty()) {
        if (options.info) return options;
        throw UsageError{"port", "missing (give a port index, COMn or a device path)"};
    }
    SetPort(options, positional.front());
    for (std::size_t i = 1; i < positional.size(); ++i) {
        try {
            options.tags.push_back(ParseTagEntry(positional[i]));
        } catch (const TextError& error) {
            throw UsageError{"tag '" + positional[i] + "'", error.message};
        }
    }
    // --plan alone does not satisfy this test; it still needs tags, a tag file or writes.
    if (!options.info && options.findFirst == 0 && options.tags.empty() &&
        options.tagFile.empty() && options.writes.empty()) {
        throw UsageError{"tags", "none given (TAG arguments, --tags FILE or --write)"};
    }
    // Checked after all options are in, so that "-d 7 -s 2" and "-s 2 -d 7" are judged alike,
    // whatever the parity option's place.
    CheckLineFormat(options);
    // A search waits briefly for each station, unless told otherwise.
    if (options.findFirst != 0 && !options.timeoutGiven) options.timeoutMs = 100;
    // Writes are one-shot: without -c the tags are read back once and the run ends.
    if (!options.writes.empty() && !options.countGiven) options.count = 1;
    return options;
}

}  // namespace host
