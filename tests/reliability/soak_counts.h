// Soak and cycle counts: scaled down for the suite, the full figures when TORVANE_SOAK_FULL=1.
#pragma once

#include <cstdlib>
#include <cstring>

inline bool FullSoak() {
    const char* full = std::getenv("TORVANE_SOAK_FULL");
    return full != nullptr && std::strcmp(full, "1") == 0;
}

inline long SoakCount(long scaled, long full) { return FullSoak() ? full : scaled; }
