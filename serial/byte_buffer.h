// Request/reply buffer of the transactions: binary bytes, the length travels beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using ByteBuffer = std::vector<std::uint8_t>;

// The longest Modbus RTU frame: no reply is collected beyond it.
inline constexpr std::size_t kLongestFrame = 256;
