// The code of a driver's last status and its own text for ST_CUSTOM.
#pragma once

#include <cstdint>
#include <string>

class DriverStatus {
public:
    // Stores any code but ST_CUSTOM; 1 when stored, 0 when refused.
    int Set(std::int32_t newCode);
    // Text of the current code; with reset the code becomes ST_OK afterwards.
    const char* Text(int reset);

    std::int32_t code = 0;
    std::string customText;
};
