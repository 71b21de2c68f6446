// Reads the block flags of a cache as blocks of registered addresses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cache/block_planner.h"

using Blocks = std::vector<std::vector<std::uint32_t>>;
using FlagMap = std::map<std::uint32_t, std::uint8_t>;

FlagMap FlagsOf(const CacheEntries& entries);

// Empty when the flags read as blocks (start, inner entries with 0, end); else what is wrong.
std::string InvariantBreach(const FlagMap& flags);

// The blocks of flags that satisfy the invariant.
Blocks BlocksOf(const FlagMap& flags);
