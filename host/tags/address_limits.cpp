#include "host/tags/address_limits.h"

#include <cctype>
#include <string>

#include "host/tags/tag_entry.h"

namespace host {

std::string AddressLimits(std::string_view address) {
    const char area =
        address.size() >= 2 && std::tolower(static_cast<unsigned char>(address[1])) == 'x'
            ? address[0]
            : '?';
    const std::string numbers = std::string(1, area) + "x: numbers 1..65534, arrays of ";
    switch (area) {
        case '0':
        case '1':
            return numbers + "1..128 bits; type bit";
        case '3':
        case '4':
            return numbers + "1..32 registers or 1.." + std::to_string(kMaxWideItems) +
                   " long/float values; types short ushort bcd long float";
        default:
            return "areas 0x, 1x, 3x, 4x";
    }
}

}  // namespace host
