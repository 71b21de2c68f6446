// What the module accepts in a tag address, as a hint beside its refusal.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The limits of the area that address names, e.g. "4x: numbers 1..65534, arrays of 1..32
// registers or 1..16 long/float values; types short ushort bcd long float".
std::string AddressLimits(std::string_view address);

}  // namespace host
