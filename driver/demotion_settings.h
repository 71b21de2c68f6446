// The DemoteAfter and DemoteForMs module settings of a port.
#pragma once

#include <cstdint>
#include <string>

struct DemotionSettings {
    static constexpr std::uint32_t kDefaultForMs = 5000;

    std::uint32_t after = 0;  // consecutive unanswered exchanges; 0 never demotes
    std::uint32_t forMs = kDefaultForMs;
};

// Decimal numbers 0..4294967295; a value that is not one leaves the default in place.
DemotionSettings ReadDemotionSettings(int portIndex);
