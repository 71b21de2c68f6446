// Tag-address syntax: a two-character area prefix, a number from 1, an optional ",length".
#include <cctype>
#include <cstring>

#include "modbus/areas.h"
#include "modbus/modbus_rtu_driver.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Area index of the text's prefix ("0x", "1x", "3x", "4x", case ignored); -1 when none.
int AreaOfPrefix(const char* text) {
    static constexpr const char* kPrefixes[ModbusRtuDriver::kAreaCount] = {"0x", "1x", "3x", "4x"};
    if (text[0] == '\0' || text[1] == '\0') return -1;
    for (int area = 0; area < ModbusRtuDriver::kAreaCount; ++area) {
        if (std::tolower(static_cast<unsigned char>(text[0])) == kPrefixes[area][0] &&
            std::tolower(static_cast<unsigned char>(text[1])) == kPrefixes[area][1])
            return area;
    }
    return -1;
}

bool AcceptsType(int area, std::int16_t dataType) {
    return modbus::IsBitArea(area) ? dataType == DT_BIT : modbus::IsRegisterType(dataType);
}

}  // namespace

int ModbusRtuDriver::ParseNumberField(const char* text, int skip, std::int32_t minimum,
                                      std::int32_t maximum, std::int32_t* value) const {
    if (text == nullptr || value == nullptr || skip < 0) return 0;
    for (int i = 0; i < skip; ++i)
        if (text[i] == '\0') return 0;
    // The whole run is read; once above the maximum the value stays there, so any longer
    // run is refused as out of range while leading zeros cost nothing.
    const std::int64_t beyond = std::int64_t{maximum} + 1;
    std::int64_t number = 0;
    const char* digit = text + skip;
    for (; IsDigit(*digit); ++digit) {
        number = number * 10 + (*digit - '0');
        if (number > beyond) number = beyond;
    }
    if (digit == text + skip || number < minimum || number > maximum) return 0;
    *value = static_cast<std::int32_t>(number);
    return 1;
}

int ModbusRtuDriver::ParseLengthSuffix(const char* text, std::int16_t* length) const {
    if (text == nullptr || length == nullptr) return 0;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return 0;
    // The low 16 bits of the number, exact for a run of any length.
    std::uint32_t low = 0;
    for (const char* digit = comma + 1; IsDigit(*digit); ++digit)
        low = (low * 10 + static_cast<std::uint32_t>(*digit - '0')) & 0xFFFFu;
    *length = static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
    return 1;
}

std::int32_t STDMETHODCALLTYPE ModbusRtuDriver::ParseTagAddress(const char* text, TagAddress* tag) {
    if (text == nullptr || tag == nullptr) {
        status.Set(ST_BAD_REGISTER);
        return 0;
    }
    const int area = AreaOfPrefix(text);
    if (area < 0) {
        status.Set(ST_BAD_REGISTER);
        return 0;
    }
    tag->area = static_cast<std::int16_t>(area);
    if (!AcceptsType(area, tag->dataType)) {
        status.Set(ST_BAD_TYPE);
        return 0;
    }
    std::int32_t address = 0;
    if (!ParseNumberField(text, 2, modbus::kMinTagAddress, modbus::kMaxTagAddress, &address)) {
        status.Set(ST_BAD_REGISTER);
        return 0;
    }
    tag->address = address;
    std::int16_t length = 0;
    if (!ParseLengthSuffix(text, &length)) {
        tag->length = 0;
        status.Set(ST_OK);
        return 1;
    }
    if (length < 1 || length > modbus::MaxLength(area)) {
        status.Set(ST_BAD_REGISTER);
        return 0;
    }
    tag->length = length;
    status.Set(ST_OK);
    return 1;
}
