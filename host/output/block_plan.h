// What each block plan would poll for a tag list: the blocks per station and area, the
// requests per scan and the line time the wire plan's cost model gives for them.
#pragma once

#include <string>
#include <vector>

#include "host/command_line/options.h"
#include "host/scan/session.h"

namespace host {

std::string FormatBlockPlans(const std::vector<BoundTag>& tags, const Options& options);

}  // namespace host
