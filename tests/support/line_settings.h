// Port settings of the usual test line: 9600 baud, 8 data bits, no parity, one stop bit, COM1.
#pragma once

#include <cstdint>

#include "torvane/driver_interface.h"

inline PortSettings Line9600(std::uint32_t timeoutMs) {
    PortSettings settings{};
    settings.baudIndex = 6;  // 9600
    settings.dataBits8 = 1;
    settings.parityIndex = 2;  // none
    settings.timeoutMs = timeoutMs;
    return settings;
}
