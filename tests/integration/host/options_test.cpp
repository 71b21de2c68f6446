// Command line, tag texts and tag files of torvane-scan.
#include "host/command_line/options.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "host/command_line/line_format.h"
#include "host/tags/tag_entry.h"
#include "host/tags/tag_file.h"
#include "host/tags/tag_value_text.h"

namespace {

using host::Options;
using host::ParseOptions;
using host::UsageError;

// Splits at spaces, and a run of them gives no empty words. The space added to the line pushes out
// the last word. There is no quoting, so an argument that contains a space has to be passed to
// ParseOptions as a list.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Mixes the ways to give a value: attached (-Pnone), after an equals sign (--stop-bits=2) and as
// the next word (-t 250).
TEST(Options, FullCommandLine) {
    const Options o = ParseOptions(
        Words("-b 9600 -Pnone -d 7 --stop-bits=2 --rs485 -t 250 -a 17 -c 5 -i 100 --json --trace "
              "--tags t.csv --write 4x2:bcd=1234 -w 0x1=1 --module lib.so COM3 4x10:float 2/0x1"));
    EXPECT_EQ(o.baud, 9600u);
    // Position in the module's rate table, counted from 0: 110, 300, 600, 1200, 2400, 4800, 9600.
    EXPECT_EQ(o.baudIndex, 6u);
    EXPECT_EQ(o.parityIndex, 2);
    EXPECT_EQ(o.dataBits, 7);
    EXPECT_EQ(o.stopBits, 2);
    EXPECT_TRUE(o.rs485);
    EXPECT_EQ(o.timeoutMs, 250u);
    EXPECT_EQ(o.station, "17");
    EXPECT_EQ(o.count, 5u);
    EXPECT_EQ(o.intervalMs, 100u);
    EXPECT_TRUE(o.json && o.trace);
    EXPECT_EQ(o.tagFile, "t.csv");
    EXPECT_EQ(o.modulePath, "lib.so");
    // COM names count from 1 and the index from 0, so COM3 is 2.
    EXPECT_EQ(o.portIndex, 2);
    ASSERT_EQ(o.tags.size(), 2u);
    EXPECT_EQ(o.tags[1].station, "2");
    // --write and -w fill the same list, in command line order.
    ASSERT_EQ(o.writes.size(), 2u);
    EXPECT_EQ(o.writes[0].value.bcdValue, 1234);
    EXPECT_EQ(o.writes[1].value.bitValue, 1);
}

TEST(Options, DefaultsAndPortForms) {
    const Options o = ParseOptions(Words("0 4x1"));
    EXPECT_EQ(o.baud, 19200u);
    EXPECT_EQ(o.parityIndex, 1);  // even
    EXPECT_EQ(o.dataBits, 8);
    EXPECT_EQ(o.stopBits, 1);
    EXPECT_EQ(o.timeoutMs, 1000u);
    EXPECT_EQ(o.count, 0u);
    EXPECT_EQ(o.portIndex, 0);
    // A bare number is already the index, while a COM name is one higher: com10 gives 9 and 63
    // stays 63. The highest port is thus 63 or COM64, and the bad cases further down try 64 and
    // COM65.
    EXPECT_EQ(ParseOptions(Words("com10 4x1")).portIndex, 9);
    EXPECT_EQ(ParseOptions(Words("63 4x1")).portIndex, 63);
#ifndef _WIN32
    // A device path goes into devicePath and leaves portIndex at 0, so the index alone does not
    // tell which port is meant.
    const Options path = ParseOptions(Words("/dev/pts/7 4x1"));
    EXPECT_EQ(path.devicePath, "/dev/pts/7");
    EXPECT_EQ(path.portIndex, 0);
#endif
    // Names are taken in any case, and "n" is enough for none. The index is the position in the
    // order odd, even, none, mark, space.
    for (const auto& [parity, index] : std::vector<std::pair<std::string, int>>{
             {"odd", 0}, {"EVEN", 1}, {"n", 2}, {"mark", 3}, {"space", 4}}) {
        EXPECT_EQ(ParseOptions({"-P", parity, "1", "4x1"}).parityIndex, index) << parity;
    }
}

TEST(Options, BaudRatesAreTheModuleTableAsFarAsTheTargetHasThem) {
#ifdef _WIN32
    const std::string rates =
        "110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 57600 "
        "115200 128000 256000";
#else
    const std::string rates = "110 300 600 1200 2400 4800 9600 19200 38400 57600 115200";
#endif
    // The usage text must contain the same list, so a rate added to the table but not to the help
    // fails here.
    EXPECT_EQ(host::SupportedBaudRates(), rates);
    EXPECT_NE(std::string(host::UsageText()).find(rates), std::string::npos);
    // The index counts the full module table on each target. Where 14400 and 56000 are not
    // offered, 115200 is the eleventh rate listed but keeps index 12.
    EXPECT_EQ(ParseOptions(Words("-b 115200 1 4x1")).baudIndex, 12u);
    EXPECT_EQ(ParseOptions(Words("-b 110 1 4x1")).baudIndex, 0u);
    // A try block rather than EXPECT_THROW, because the message is checked too: it has to list the
    // rates that would be accepted.
    try {
        ParseOptions(Words("-b 230400 1 4x1"));
        ADD_FAILURE();
    } catch (const UsageError& error) {
        EXPECT_NE(error.message.find(rates), std::string::npos) << error.message;
    }
}

// A write without -c sets the count to 1, and an explicit -c 0 still wins. Without writes the
// count stays 0.
TEST(Options, WritesWithoutCountReadBackOnce) {
    EXPECT_EQ(ParseOptions(Words("--write 4x1=1 1 4x1")).count, 1u);
    // An array is one confirmed write per item, in order.
    const auto arrays =
        ParseOptions(Words("-w 4x10,3=1,2,0x3 -w 1/4x1,2:float=2.5,-1 -w 0x5,2=1,0 1"));
    // Each item becomes a plain tag of length 0, with its address moved on by the size of the
    // type. Floats take two registers, so the second item of 4x1,2:float is 4x3, while ushort and
    // bit items go up by one. An item that kept its length would show up with " array" in the
    // text.
    std::vector<std::string> written;
    for (const auto& w : arrays.writes) {
        written.push_back(w.tag.station + "/" + w.tag.address + "=" +
                          host::FormatValue(w.tag.dataType, w.value) +
                          (w.tag.length == 0 ? "" : " array"));
    }
    EXPECT_EQ(written, (std::vector<std::string>{"/4x10=1", "/4x11=2", "/4x12=3", "1/4x1=2.5",
                                                 "1/4x3=-1", "/0x5=1", "/0x6=0"}));
    EXPECT_EQ(ParseOptions(Words("--write 4x1=1 -c 0 1 4x1")).count, 0u);
    EXPECT_EQ(ParseOptions(Words("1 4x1")).count, 0u);
    EXPECT_FALSE(ParseOptions(Words("--no-reopen 1 4x1")).reopen);
}

// Both are accepted without a port, which an otherwise empty command line is not.
TEST(Options, InfoAndHelpNeedNoPort) {
    EXPECT_TRUE(ParseOptions({"--info"}).info);
    EXPECT_TRUE(ParseOptions({"-h"}).help);
}

// The value is stored in lower case whatever was typed, so later comparisons need only one
// spelling. An empty string means that the option was not given.
TEST(Options, ReplyEndAndEchoInAnyCase) {
    EXPECT_EQ(ParseOptions(Words("--reply-end Frame 1 4x1")).replyEnd, "frame");
    EXPECT_EQ(ParseOptions(Words("--reply-end=silence 1 4x1")).replyEnd, "silence");
    EXPECT_EQ(ParseOptions(Words("1 4x1")).replyEnd, "");
    EXPECT_EQ(ParseOptions(Words("--echo ON 1 4x1")).echo, "on");
    EXPECT_EQ(ParseOptions(Words("1 4x1")).echo, "");
}

TEST(Options, BadArgumentsNameTheArgument) {
    // Each line is paired with the argument that the error must name, spelled as the user typed
    // it: -b and --baud stay apart. Missing parts are called "port" and "tags", and a bad tag is
    // quoted. The writes cover a value out of range for its type (10000 has more than four BCD
    // digits, 40000 exceeds a signed short) and a number of values that differs from the array
    // length in either direction. 7 data bits without parity are refused here, though the full
    // command line above takes them with two stop bits.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-b 12345 1 4x1", "-b"},
        {"--baud=fast 1 4x1", "--baud"},
        {"-P weird 1 4x1", "-P"},
        {"-d 9 1 4x1", "-d"},
        {"-s 3 1 4x1", "-s"},
        {"-t 0 1 4x1", "-t"},
        {"-t 10x 1 4x1", "-t"},
        {"-c -1 1 4x1", "-c"},
        {"-i abc 1 4x1", "-i"},
        {"--bogus 1 4x1", "--bogus"},
        {"--json=1 1 4x1", "--json"},
        {"--reply-end fast 1 4x1", "--reply-end"},
        {"--echo yes 1 4x1", "--echo"},
        {"1 4x1 -c", "-c"},
        {"--write 4x2:bcd 1", "--write"},
        {"--write 4x2:bcd=10000 1", "--write"},
        {"--write 4x2:short=40000 1", "--write"},
        {"--write 4x2,3=1 1", "--write"},
        {"--write 4x2,2=1,2,3 1", "--write"},
        {"--write 0x1,2=1,2 1", "--write"},
        {"--write 4x2=1,2 1", "--write"},
        {"--write 0x1=2 1", "--write"},
        {"--write 4x1:float=abc 1", "--write"},
        {"", "port"},
        {"COM0 4x1", "port"},
        {"64 4x1", "port"},
        {"COM65 4x1", "port"},
        {"ttyS0 4x1", "port"},
        {"1", "tags"},
        {"1 4x1:double", "tag '4x1:double'"},
        {"1 4xA", "tag '4xA'"},
        {"1 /4x1", "tag '/4x1'"},
        {"1 4x1,17:long", "tag '4x1,17:long'"},
        {"-d 7 -P none 1 4x1", "-d"},
#ifndef _WIN32
        {"-b 256000 1 4x1", "-b"},
#endif
        {"-b 230400 1 4x1", "-b"},
    };
    for (const auto& [line, argument] : cases) {
        try {
            ParseOptions(Words(line));
            // Reached only when ParseOptions did not throw; the loop goes on, so one run shows
            // every line that was wrongly accepted.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.argument, argument) << line;
            EXPECT_FALSE(error.message.empty()) << line;
        }
    }
}

TEST(Options, StatsAndDemotionForTheModule) {
    const Options plain = ParseOptions(Words("1 4x1"));
    EXPECT_FALSE(plain.stats);
    EXPECT_FALSE(plain.demoteAfter || plain.demoteForMs);  // the module's own settings apply
    const Options o = ParseOptions(Words("--stats --demote-after 2 --demote-for=0 1 4x1"));
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.demoteAfter, 2u);
    EXPECT_EQ(o.demoteForMs, 0u);
    // The numbers lie just outside the limits: -1 is below zero, and 86400001 is one millisecond
    // more than a day. A unit such as 5s is refused, and so is a value for the plain switch
    // --stats.
    for (const char* line :
         {"--demote-after -1 1 4x1", "--demote-after 1000001 1 4x1", "--demote-for 5s 1 4x1",
          "--demote-for 86400001 1 4x1", "--stats=1 1 4x1"}) {
        try {
            ParseOptions(Words(line));
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& error) {
            // The expected name is the first word up to an equals sign: "--stats=1" gives
            // "--stats". Without one, find returns npos and the whole word is compared.
            EXPECT_EQ(error.argument, Words(line)[0].substr(0, Words(line)[0].find('='))) << line;
        }
    }
}

TEST(Options, RequestPathSettingsForTheModule) {
    EXPECT_TRUE(ParseOptions(Words("1 4x1")).requestSettings.empty());
    const Options o = ParseOptions(Words(
        "--block-plan Wire --max-registers 16 --max-bits=2000 --retries 5 --request-gap 0 1 4x1"));
    using Pair = std::pair<std::string, std::string>;
    // The settings are passed on as name and value texts. The choice is put in lower case ("Wire"
    // becomes "wire"), and a gap of 0 is still passed on, since it was given explicitly.
    EXPECT_EQ(o.requestSettings,
              (std::vector<Pair>{{"TORVANE_BLOCK_PLAN", "wire"},
                                 {"TORVANE_MAX_REGISTERS", "16"},
                                 {"TORVANE_MAX_BITS", "2000"},
                                 {"TORVANE_RETRIES", "5"},
                                 {"TORVANE_REQUEST_GAP_MS", "0"}}));
    // 126 registers and 2001 bits are each one more than a single Modbus read allows.
    for (const char* line : {"--block-plan fast 1 4x1", "--max-registers 126 1 4x1",
                             "--max-registers 0 1 4x1", "--max-bits 2001 1 4x1",
                             "--retries 6 1 4x1", "--request-gap 1001 1 4x1"}) {
        try {
            ParseOptions(Words(line));
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.argument, Words(line)[0]) << line;
        }
    }
}

TEST(TagEntry, Forms) {
    struct Case {
        const char* text;
        const char* station;
        const char* address;
        std::int16_t type;
        int length;
    };
    // Without a type the prefix decides: 0x and 1x give bits, the others an unsigned short. The
    // length may stand before or after the type, and both spellings end up as the same address,
    // "3x5,4".
    const std::vector<Case> cases = {
        {"4x10:float", "", "4x10", DT_FLOAT, 0},
        {"2/0x1", "2", "0x1", DT_BIT, 0},
        {"3x5,4:short", "", "3x5,4", DT_SHORT, 4},
        {"3x5:short,4", "", "3x5,4", DT_SHORT, 4},
        {"1X7", "", "1X7", DT_BIT, 0},
        {"4x1", "", "4x1", DT_USHORT, 0},
        {"3x2:LONG", "", "3x2", DT_LONG, 0},
        {"9/4x3:bcd", "9", "4x3", DT_BCD, 0},
        {"0x1,16", "", "0x1,16", DT_BIT, 16},
        {"5x1", "", "5x1", DT_USHORT, 0},  // the module judges the prefix
    };
    for (const Case& c : cases) {
        const host::TagEntry entry = host::ParseTagEntry(c.text);
        // The name is the text as typed, including station and type, even where the address was
        // rearranged.
        EXPECT_EQ(entry.name, c.text);
        EXPECT_EQ(entry.station, c.station) << c.text;
        EXPECT_EQ(entry.address, c.address) << c.text;
        EXPECT_EQ(entry.dataType, c.type) << c.text;
        EXPECT_EQ(entry.length, c.length) << c.text;
    }
    // Among these are a missing number, a length given twice and an address of eight digits.
    for (const char* bad : {"", "4x", "4x:short", "4x1,", "4x1,a", "4x1,4:short,5", "4x1:", "/4x1",
                            "4x12345678", "x", "4x1a"}) {
        EXPECT_THROW(host::ParseTagEntry(bad), host::TextError) << bad;
    }
    // The item index counts from 0, so item 3 of 3x005 is register 5 + 3 = 8, and the leading
    // zeros are gone.
    EXPECT_EQ(host::ItemAddress(host::ParseTagEntry("3x005,4"), 3), "3x8");
}

TEST(TagEntry, DisplayChoices) {
    using host::Display;
    // slong is no data type of its own: it is DT_LONG with a signed display. hex also leaves the
    // type alone, and without a type before it the default for the prefix applies.
    const std::vector<std::tuple<const char*, std::int16_t, Display, int>> cases = {
        {"4x27:slong", DT_LONG, Display::Signed, 0},
        {"4x27,2:SLONG", DT_LONG, Display::Signed, 2},
        {"4x1:hex", DT_USHORT, Display::Hex, 0},
        {"4x1:short:hex,4", DT_SHORT, Display::Hex, 4},
        {"3x1:float:HEX", DT_FLOAT, Display::Hex, 0},
        {"4x1:long", DT_LONG, Display::Plain, 0},
    };
    for (const auto& [text, type, display, length] : cases) {
        const host::TagEntry entry = host::ParseTagEntry(text);
        EXPECT_EQ(entry.dataType, type) << text;
        EXPECT_EQ(entry.display, display) << text;
        EXPECT_EQ(entry.length, length) << text;
    }
    // Bits have no hex display, and hex has to come after the type, so "4x1:hex:long" is refused.
    for (const char* bad : {"0x1:hex", "4x1:long:dec", "4x1:slongs", "4x1:hex:long"}) {
        EXPECT_THROW(host::ParseTagEntry(bad), host::TextError) << bad;
    }
}

TEST(TagFile, ColumnsQuotesCommentsAndDefaults) {
    // Seven lines give four tags: the header, the comment and the blank line do not count. Spaces
    // around a field are dropped, a comma inside quotes belongs to the field, and an empty type
    // falls back to the default for the prefix.
    const std::string content =
        "name, station, address, type\r\n"
        "# comment\n"
        "\n"
        "counter, , 4x1, ushort\n"
        " sine , 2, 3x3, float\n"
        "\"in, array\", 3, \"1x1,8\", \n"
        "quoted,,\"3x5\",\"short,4\"\n";
    const auto tags = host::ParseTagFile(content, "t.csv");
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].name, "counter");
    EXPECT_EQ(tags[0].station, "");
    EXPECT_EQ(tags[1].name, "sine");
    EXPECT_EQ(tags[1].station, "2");
    EXPECT_EQ(tags[1].dataType, DT_FLOAT);
    EXPECT_EQ(tags[2].name, "in, array");
    EXPECT_EQ(tags[2].address, "1x1,8");
    EXPECT_EQ(tags[2].dataType, DT_BIT);
    EXPECT_EQ(tags[2].length, 8);
    // The length came from the type column ("short,4") but is moved into the address, as in a tag
    // given on the command line.
    EXPECT_EQ(tags[3].address, "3x5,4");
    EXPECT_EQ(tags[3].dataType, DT_SHORT);
}

TEST(TagFile, SemicolonsSeparateWhenTheFirstLineHasMoreOfThem) {
    // With semicolons as separators, the comma in 3x5,4 needs no quotes.
    const auto tags = host::ParseTagFile(
        "name;station;address;type\nflow;2;3x5,4;short\n\"a;b\";;4x1;\n", "t.csv");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].station, "2");
    EXPECT_EQ(tags[0].address, "3x5,4");
    EXPECT_EQ(tags[0].length, 4);
    EXPECT_EQ(tags[1].name, "a;b");
}

TEST(TagFile, ByteOrderMarkBeforeTheHeaderIsSkipped) {
    // The mark would otherwise stick to "name", and the header might be taken for a tag. In the
    // literal the escape \xBF ends only because n is no hex digit; a header starting with a letter
    // from a to f would be swallowed by it.
    const auto tags =
        host::ParseTagFile("\xEF\xBB\xBFname,station,address,type\nspeed,,4x1,\n", "t.csv");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "speed");
}

TEST(TagFile, ErrorsNameFileAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a,1,4x1,short\nb,1,4x2\n", "t.csv:2:"},
        {"a,1,4x1,double\n", "t.csv:1:"},
        {"a,1,\"4x1,short\n", "t.csv:1:"},
        {",1,4x1,short\n", "t.csv:1:"},
        {"# only a comment\n", "t.csv: no tags"},
        {"a,1,4x1,short\n# b\na,2,4x2,\n", "t.csv:3: tag name 'a' is already on line 1"},
    };
    for (const auto& [content, prefix] : cases) {
        try {
            host::ParseTagFile(content, "t.csv");
            ADD_FAILURE() << "accepted: " << content;
        } catch (const host::TextError& error) {
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the prefix.
            EXPECT_EQ(error.message.rfind(prefix, 0), 0u) << error.message;
        }
    }
    // A file that cannot be opened is reported with the same exception type as bad content.
    EXPECT_THROW(host::ReadTagFile("/nonexistent/tags.csv"), host::TextError);
}

}  // namespace
