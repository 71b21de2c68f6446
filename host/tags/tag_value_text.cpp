#include "host/tags/tag_value_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/tags/tag_entry.h"

namespace host {
namespace {

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    std::string digits(text);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty() || digits.size() > 10 || digits[0] == '-' || digits[0] == '+') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), &end, base);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return negative ? -value : value;
}

std::int64_t IntegerIn(std::string_view text, std::int64_t low, std::int64_t high,
                       const char* what) {
    const auto value = ParseInteger(text);
    if (!value || *value < low || *value > high) {
        throw TextError{"value '" + std::string(text) + "' is no " + what};
    }
    return *value;
}

}  // namespace

TagValue ParseValue(std::int16_t dataType, std::string_view text) {
    TagValue value{};
    switch (dataType) {
        case DT_BIT:
            value.bitValue = static_cast<std::int32_t>(IntegerIn(text, 0, 1, "bit (0 or 1)"));
            break;
        case DT_SHORT:
            value.shortValue =
                static_cast<std::int32_t>(IntegerIn(text, -32768, 32767, "short (-32768..32767)"));
            break;
        case DT_USHORT:
            value.ushortValue =
                static_cast<std::uint16_t>(IntegerIn(text, 0, 65535, "ushort (0..65535)"));
            break;
        case DT_BCD:
            value.bcdValue = static_cast<std::int32_t>(IntegerIn(text, 0, 9999, "bcd (0..9999)"));
            break;
        case DT_LONG:
            value.longValue = static_cast<std::uint32_t>(
                IntegerIn(text, -2147483648LL, 4294967295LL, "long (32-bit integer)"));
            break;
        case DT_FLOAT: {
            const std::string copy(text);
            char* end = nullptr;
            value.floatValue = std::strtof(copy.c_str(), &end);
            if (copy.empty() || *end != '\0' || !std::isfinite(value.floatValue)) {
                throw TextError{"value '" + copy + "' is no float"};
            }
            break;
        }
        default:
            throw TextError{"no value of this type can be written"};
    }
    return value;
}

std::string FormatValue(std::int16_t dataType, const TagValue& value, Display display) {
    if (display == Display::Hex && dataType != DT_BIT) {
        char text[16];
        if (IsWide(dataType)) {
            std::uint32_t bits = value.longValue;
            if (dataType == DT_FLOAT) std::memcpy(&bits, &value.floatValue, sizeof(bits));
            std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(bits));
        } else {
            std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value.ushortValue));
        }
        return text;
    }
    if (display == Display::Signed && dataType == DT_LONG) {
        return std::to_string(static_cast<std::int32_t>(value.longValue));
    }
    switch (dataType) {
        case DT_BIT:
            return std::to_string(value.bitValue);
        case DT_SHORT:
            return std::to_string(value.shortValue);
        case DT_USHORT:
            return std::to_string(value.ushortValue);
        case DT_BCD:
            return std::to_string(value.bcdValue);
        case DT_LONG:
            return std::to_string(value.longValue);
        case DT_FLOAT: {
            char text[32];
            std::snprintf(text, sizeof(text), "%.7g", static_cast<double>(value.floatValue));
            return text;
        }
        default:
            return "?";
    }
}

std::string FormatJsonValue(std::int16_t dataType, const TagValue& value, Display display) {
    if (display == Display::Hex && dataType != DT_BIT) {
        return "\"" + FormatValue(dataType, value, display) + "\"";
    }
    if (dataType != DT_FLOAT) return FormatValue(dataType, value, display);
    // JSON has no such numbers; null stays for "no value".
    if (std::isnan(value.floatValue)) return "\"NaN\"";
    if (std::isinf(value.floatValue))
        return value.floatValue > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value.floatValue));
    return text;
}

}  // namespace host
