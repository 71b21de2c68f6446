/*
 * Turns station and tag texts into numbers under a given radix and range. AddPattern builds the
 * area table; ParseAddress then picks a pattern by prefix, a syntax by the tag's data type, and
 * reads up to four separated fields with ScanNumber. ParseStation reads its whole text as one
 * number. Both use the same saturating accumulation and range check, so a number that is too large
 * is refused instead of wrapping into range.
 */
#include "driver/address_rules.h"

#include <cctype>
#include <cstring>

namespace {

// Value of c as a digit of radix 8, 10 or 16; -1 when it is none.
int DigitValue(char c, std::int32_t radix) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else
        return -1;
    // Letters get their hexadecimal value first and the radix cuts them off here: 'A' is 10, a
    // digit for radix 16 but none for radix 10, just as '8' is none for radix 8.
    return v < radix ? v : -1;
}

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*text)) !=
            std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

bool ReadableRadix(std::int32_t radix) { return radix == 8 || radix == 10 || radix == 16; }

// Accumulates one digit; the value saturates above the 32-bit range so it counts as too large.
void Accumulate(std::int64_t& value, std::int32_t radix, int digit) {
    // 2^33 lies above any 32-bit maximum, and times 16 plus 15 it still fits 64 bits, so a long
    // digit string cannot overflow and a clamped value cannot pass InRange.
    constexpr std::int64_t kBeyond = std::int64_t{1} << 33;
    value = value * radix + digit;
    if (value > kBeyond) value = kBeyond;
}

bool InRange(std::int64_t value, std::int32_t minimum, std::int32_t maximum) {
    return value >= minimum && value <= maximum;
}

}  // namespace

int ScanNumber(const char* text, std::int32_t* out, std::int32_t digits, std::int32_t minimum,
               std::int32_t maximum, std::int32_t radix) {
    if (text == nullptr || !ReadableRadix(radix) || digits < 0) return 0;
    *out = 0;
    std::int64_t value = 0;
    // Free length: reads digits up to the first character that is none, so "12.5" in radix 10
    // gives 12 and the rest is left to the caller. No digit at all fails.
    if (digits == 0) {
        int count = 0;
        for (; text[count] != '\0'; ++count) {
            int d = DigitValue(text[count], radix);
            if (d < 0) break;
            Accumulate(value, radix, d);
            *out = static_cast<std::int32_t>(value);
        }
        if (count == 0) return 0;
    } else {
        // Fixed length: at least this many digits must be there, and what follows is not looked
        // at; with digits 3, "1234" gives 123 and "12" fails.
        for (int i = 0; i < digits; ++i) {
            int d = text[i] == '\0' ? -1 : DigitValue(text[i], radix);
            if (d < 0) return 0;
            Accumulate(value, radix, d);
            *out = static_cast<std::int32_t>(value);
        }
    }
    return InRange(value, minimum, maximum) ? 1 : 0;
}

AddressRules::AddressRules() { SetRange(10, 0, 255); }

AddressRules::~AddressRules() = default;

int AddressRules::SetRange(std::int32_t radix, std::int32_t minimum, std::int32_t maximum) {
    if (radix == -1 || maximum < minimum) return 0;
    stationRadix = radix;
    stationMin = minimum;
    stationMax = maximum;
    return 1;
}

int AddressRules::ParseStation(const char* text, std::int32_t* out) const {
    if (text == nullptr || out == nullptr || !ReadableRadix(stationRadix)) return 0;
    std::int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int d = DigitValue(*p, stationRadix);
        if (d < 0) return 0;
        Accumulate(value, stationRadix, d);
    }
    if (!InRange(value, stationMin, stationMax)) return 0;
    *out = static_cast<std::int32_t>(value);
    return 1;
}

// tag->dataType is input and must be set before the call. Area and address are written before the
// later checks, so a failed parse can leave the tag partly changed.
int AddressRules::ParseAddress(const char* text, TagAddress* tag) const {
    if (text == nullptr) return 0;
    // The first matching prefix wins and no other is tried, so a prefix that begins another one
    // has to be added after it: with "D" ahead of "DB", the text "DB5" would be read as area "D".
    std::uint32_t index = 0;
    while (index < patternCount && !StartsWithIgnoringCase(text, patterns[index].prefix)) ++index;
    if (index == patternCount) return 0;
    const AreaPattern& pattern = patterns[index];
    if (pattern.syntaxCount == 0) return 0;
    const TypeSyntax* syntax = nullptr;
    for (std::uint16_t i = 0; i < pattern.syntaxCount; ++i) {
        if (pattern.syntaxes[i].dataType == static_cast<std::uint16_t>(tag->dataType)) {
            syntax = &pattern.syntaxes[i];
            break;
        }
    }
    if (syntax == nullptr) return 0;

    tag->area = static_cast<std::int16_t>(index);
    const std::size_t prefixLength = std::strlen(pattern.prefix);
    const char* rest = text + prefixLength;
    if (syntax->fieldCount == 0) return std::strcmp(text, pattern.prefix) == 0 ? 1 : 0;

    // An empty separator occurs at the start of whatever is searched.
    const char* separator = syntax->separator;
    const char* occurrence = std::strstr(rest, separator);
    // When a separator follows, the first field must fill its fixed width exactly: with 4 digits
    // and "." as separator, "0010.5" passes and "10.5" is refused.
    if (syntax->digits[0] != 0 && occurrence != nullptr && occurrence - rest != syntax->digits[0])
        return 0;
    std::int32_t number = 0;
    int ok = ScanNumber(rest, &number, syntax->digits[0], syntax->minValue[0], syntax->maxValue[0],
                        syntax->radix);
    tag->address = number;
    if (!ok) return 0;

    std::uint16_t* const later[3] = {reinterpret_cast<std::uint16_t*>(&tag->length), &tag->extra1,
                                     &tag->extra2};
    const char* searchFrom = rest;
    // With prefix "D", separator ".", radix 10, free lengths, three fields and ranges that allow
    // them, "D100.5.2" gives address 100, length 5 and extra1 2.
    for (std::int32_t field = 1; field < syntax->fieldCount && field < 4; ++field) {
        occurrence = std::strstr(searchFrom, separator);
        if (occurrence == nullptr) return 0;
        if (!ScanNumber(occurrence + 1, &number, syntax->digits[field], syntax->minValue[field],
                        syntax->maxValue[field], syntax->radix))
            return 0;
        *later[field - 1] = static_cast<std::uint16_t>(number);
        searchFrom = occurrence + 1;
    }
    return 1;
}

bool AddressRules::AddPattern(const char* prefix, const TypeSyntax* syntaxes,
                              std::uint16_t syntaxCount) {
    if (prefix == nullptr || std::strlen(prefix) > 51) return false;
    for (std::uint16_t i = 0; i < syntaxCount; ++i) {
        const TypeSyntax& s = syntaxes[i];
        if (s.fieldCount < 0 || s.fieldCount > 4) return false;
        if (std::memchr(s.separator, '\0', sizeof s.separator) == nullptr) return false;
        for (std::int32_t d : s.digits)
            if (d < 0) return false;
    }
    // The checks are done and the larger table is complete before it replaces the old one, so a
    // refused pattern changes nothing. The syntaxes are copied, and the caller's array need not
    // outlive the call.
    auto grown = std::make_unique<AreaPattern[]>(patternCount + 1);
    for (std::uint32_t i = 0; i < patternCount; ++i) grown[i] = std::move(patterns[i]);
    AreaPattern& added = grown[patternCount];
    std::strcpy(added.prefix, prefix);
    added.syntaxCount = syntaxCount;
    if (syntaxCount > 0) {
        added.syntaxes = std::make_unique<TypeSyntax[]>(syntaxCount);
        std::memcpy(added.syntaxes.get(), syntaxes, sizeof(TypeSyntax) * syntaxCount);
    }
    patterns = std::move(grown);
    ++patternCount;
    return true;
}
