// A tag as the user names it: [station/]address[,length][:type], e.g. 2/4x10:float, 3x5,4:short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// How a register value is shown; the module's slots are the same.
enum class Display {
    Plain,   // as the type's slot holds it (long unsigned, as the module fills it)
    Signed,  // slong: a long as a signed 32-bit number
    Hex,     // :hex after the type (or alone): the register bits, 0x1234 or 0x12345678
};

struct TagEntry {
    std::string name;         // shown in the output
    std::string station;      // station text for ParseStationAddress; empty: the default station
    std::string address;      // address text for ParseTagAddress, with its ",length" if any
    std::int16_t dataType{};  // DT_* code
    int length = 0;           // 0: a single item; else the array length written in the address
    Display display = Display::Plain;
    std::string where;  // "file:line" for a tag of a tag file, else empty
};

// The type names: bit, short, ushort, bcd, long, float; slong is long shown signed.
std::optional<std::int16_t> DataTypeFromName(std::string_view name);
const char* DataTypeName(std::int16_t dataType);
// bit for 0x and 1x, ushort otherwise (the module judges the prefix).
std::int16_t DefaultDataType(std::string_view address);

// Parses one tag text; the name becomes the text itself. Throws TextError.
TagEntry ParseTagEntry(std::string_view text);
// Builds an entry from separate fields (tag file); an empty type takes the area's default.
TagEntry MakeTagEntry(std::string name, std::string station, std::string_view address,
                      std::string_view type);

// 32-bit values (long, float) take two registers each, also in an array.
bool IsWide(std::int16_t dataType);
inline constexpr int kMaxWideItems = 16;  // 32 registers, the module's longest register range

// Address text of item k (0-based) of an array tag: 3x5,4 item 2 is 3x7, 4x1,4:long item 2 is
// 4x5.
std::string ItemAddress(const TagEntry& entry, int k);
// The text given to the module for the tag itself: its address, with a 32-bit array's length
// turned into the register range that covers all its values (4x1,4:long is 4x1,7).
std::string ModuleAddress(const TagEntry& entry);

struct TextError {
    std::string message;
};

}  // namespace host
