/*
 * Turns cache entries into a map of flags, checks that the flags form proper blocks and splits the
 * addresses accordingly. Everything relies on the maps running in ascending address order.
 */
#include "block_view.h"

FlagMap FlagsOf(const CacheEntries& entries) {
    FlagMap flags;
    for (const auto& [address, entry] : entries) flags.emplace(address, entry.flags);
    return flags;
}

std::string InvariantBreach(const FlagMap& flags) {
    bool inBlock = false;
    for (const auto& [address, flag] : flags) {
        const std::string at = " at " + std::to_string(address);
        if (flag & ~(BLOCK_START | BLOCK_END)) return "stray flag bits" + at;
        // A start flag is needed exactly when no block is open, so equal values are a breach.
        if (inBlock == ((flag & BLOCK_START) != 0)) {
            return (inBlock ? "start inside a block" : "entry outside any block") + at;
        }
        inBlock = (flag & BLOCK_END) == 0;
    }
    return inBlock ? "last block has no end" : "";
}

Blocks BlocksOf(const FlagMap& flags) {
    Blocks blocks;
    for (const auto& [address, flag] : flags) {
        if (flag & BLOCK_START) blocks.emplace_back();
        blocks.back().push_back(address);
    }
    return blocks;
}
