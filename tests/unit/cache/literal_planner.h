// The block planner written out step by step, re-planning every entry above a new block start.
// The reference that the planner of PollCache must match flag for flag.
#pragma once

#include <cstdint>

#include "block_view.h"
#include "cache/block_planner.h"

class LiteralPlanner {
public:
    explicit LiteralPlanner(PlannerLimits limits) : limits_(limits) {}

    bool AddAddress(std::uint32_t address);
    const FlagMap& Flags() const { return flags_; }

private:
    PlannerLimits limits_;
    FlagMap flags_;
};
