#include "host/tags/tag_entry.h"

#include <array>
#include <cctype>
#include <utility>

#include "torvane/driver_interface.h"

namespace host {
namespace {

struct TypeName {
    const char* name;
    std::int16_t code;
};
constexpr std::array<TypeName, 6> kTypeNames = {{
    {"bit", DT_BIT},
    {"short", DT_SHORT},
    {"ushort", DT_USHORT},
    {"bcd", DT_BCD},
    {"long", DT_LONG},
    {"float", DT_FLOAT},
}};

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Checks "PPnumber[,length]" and returns the length (0 without one).
int CheckAddress(std::string_view address) {
    const std::size_t comma = address.find(',');
    const std::string_view head = address.substr(0, comma);
    const std::string_view number = head.size() > 2 ? head.substr(2) : std::string_view();
    if (!AllDigits(number) || number.size() > 7) {
        throw TextError{"address '" + std::string(address) +
                        "' must be an area prefix and a number, e.g. 4x10"};
    }
    if (comma == std::string_view::npos) return 0;
    const std::string_view length = address.substr(comma + 1);
    if (!AllDigits(length) || length.size() > 5) {
        throw TextError{"array length '" + std::string(length) + "' must be a number"};
    }
    return std::stoi(std::string(length));
}

}  // namespace

std::optional<std::int16_t> DataTypeFromName(std::string_view name) {
    const std::string lower = Lower(name);
    for (const auto& named : kTypeNames) {
        if (lower == named.name) return named.code;
    }
    return std::nullopt;
}

const char* DataTypeName(std::int16_t dataType) {
    for (const auto& named : kTypeNames) {
        if (named.code == dataType) return named.name;
    }
    return "?";
}

std::int16_t DefaultDataType(std::string_view address) {
    const bool bitArea = address.size() >= 2 && (address[0] == '0' || address[0] == '1') &&
                         (address[1] == 'x' || address[1] == 'X');
    return bitArea ? DT_BIT : DT_USHORT;
}

TagEntry MakeTagEntry(std::string name, std::string station, std::string_view address,
                      std::string_view type) {
    TagEntry entry;
    entry.name = std::move(name);
    entry.station = std::move(station);
    std::string fullAddress(address);
    // The length may also follow the type: 3x5:short,4.
    if (const std::size_t comma = type.find(','); comma != std::string_view::npos) {
        if (fullAddress.find(',') != std::string::npos) {
            throw TextError{"array length given twice"};
        }
        fullAddress += type.substr(comma);
        type = type.substr(0, comma);
    }
    if (Lower(type.substr(0, 5)) == "slong" && (type.size() == 5 || type[5] == ':')) {
        entry.display = Display::Signed;
        type.remove_prefix(1);
    }
    if (const std::size_t colon = type.find(':');
        colon != std::string_view::npos || Lower(type) == "hex") {
        const std::string_view display =
            colon == std::string_view::npos ? type : type.substr(colon + 1);
        if (Lower(display) != "hex") {
            throw TextError{"unknown display '" + std::string(display) + "' (hex)"};
        }
        entry.display = Display::Hex;
        type = colon == std::string_view::npos ? std::string_view() : type.substr(0, colon);
    }
    entry.length = CheckAddress(fullAddress);
    entry.address = std::move(fullAddress);
    if (type.empty()) {
        entry.dataType = DefaultDataType(entry.address);
    } else if (const auto code = DataTypeFromName(type)) {
        entry.dataType = *code;
    } else {
        throw TextError{"unknown type '" + std::string(type) +
                        "' (bit, short, ushort, bcd, long, slong, float)"};
    }
    if (entry.display == Display::Hex && entry.dataType == DT_BIT) {
        throw TextError{"hex shows registers, not bits"};
    }
    if (IsWide(entry.dataType) && entry.length > kMaxWideItems) {
        throw TextError{"a " + std::string(DataTypeName(entry.dataType)) + " array holds 1.." +
                        std::to_string(kMaxWideItems) + " values (two registers each), not " +
                        std::to_string(entry.length)};
    }
    return entry;
}

bool IsWide(std::int16_t dataType) { return dataType == DT_LONG || dataType == DT_FLOAT; }

std::string ItemAddress(const TagEntry& entry, int k) {
    const std::string head = entry.address.substr(0, entry.address.find(','));
    const int step = IsWide(entry.dataType) ? 2 : 1;
    return head.substr(0, 2) + std::to_string(std::stol(head.substr(2)) + step * k);
}

std::string ModuleAddress(const TagEntry& entry) {
    if (entry.length == 0 || !IsWide(entry.dataType)) return entry.address;
    // The module polls a 32-bit tag of length L as L + 1 registers: 2N - 1 covers N values.
    return entry.address.substr(0, entry.address.find(',') + 1) +
           std::to_string(2 * entry.length - 1);
}

TagEntry ParseTagEntry(std::string_view text) {
    std::string_view rest = text;
    std::string station;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        station = std::string(rest.substr(0, slash));
        if (station.empty()) throw TextError{"empty station before '/'"};
        rest = rest.substr(slash + 1);
    }
    std::string_view type;
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        type = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        if (type.empty() || type.front() == ',') throw TextError{"empty type after ':'"};
    }
    return MakeTagEntry(std::string(text), std::move(station), rest, type);
}

}  // namespace host
