// One registered address of a poll cache: its last value, validity and block flags.
#pragma once

#include <cstdint>

enum : std::uint8_t { BLOCK_START = 1, BLOCK_END = 2 };

struct CacheEntry {
    std::int32_t value = 0;
    std::uint32_t valid = 0;  // valid when the low byte is non-zero
    std::uint8_t flags = 0;   // BLOCK_START / BLOCK_END
};
