// Station-address rules (radix and range) and the generic address-pattern table.
#pragma once

#include <cstdint>
#include <memory>

#include "torvane/driver_interface.h"

struct TypeSyntax {
    std::uint16_t dataType;
    std::int32_t fieldCount;  // 0..4
    char separator[4];
    std::int32_t minValue[4];
    std::int32_t maxValue[4];
    std::int32_t digits[4];  // 0: free length
    std::int32_t radix;
};

struct AreaPattern {
    std::unique_ptr<TypeSyntax[]> syntaxes;
    char prefix[52];
    std::uint16_t syntaxCount = 0;
};

// Reads one number; 1 on success. out holds what was read so far after a failure.
int ScanNumber(const char* text, std::int32_t* out, std::int32_t digits, std::int32_t minimum,
               std::int32_t maximum, std::int32_t radix);

class AddressRules {
public:
    AddressRules();
    virtual ~AddressRules();

    int SetRange(std::int32_t radix, std::int32_t minimum, std::int32_t maximum);
    int ParseStation(const char* text, std::int32_t* out) const;
    int ParseAddress(const char* text, TagAddress* tag) const;

    // Appends one area pattern (its index is the area index); refuses a prefix of more than
    // 51 characters, a fieldCount outside 0..4, a separator without its terminator in the
    // field or a negative digit count.
    bool AddPattern(const char* prefix, const TypeSyntax* syntaxes, std::uint16_t syntaxCount);

    std::uint32_t patternCount = 0;
    std::unique_ptr<AreaPattern[]> patterns;
    std::int32_t stationMin = 0;
    std::int32_t stationMax = 255;
    std::int32_t stationRadix = 10;
};
