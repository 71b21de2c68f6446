// Request/reply buffer of the transactions: binary bytes, the length travels beside it.
#pragma once

#include <cstdint>
#include <vector>

using ByteBuffer = std::vector<std::uint8_t>;
