// torvane-scan --plan after scans: the blocks the module polls now and what the wire plan
// learned from the device, read out of the module through its diagnostics interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"

namespace host {

// The module's plan; nullopt when its diagnostics cannot hand one out.
std::optional<std::vector<PlanItem>> ReadModulePlan(IDeviceDriver* driver);

// Per station and cache: its blocks and, under them, each lesson and when it is re-probed.
std::string FormatModulePlan(const std::vector<PlanItem>& items);
// One line: {"plan":[{"station":1,"area":"4x","width":16,"scans":3,"blocks":[[1,40]],
// "lessons":[{"kind":"cut","at":13,"probe_at":21}]}]}; addresses as tags give them.
std::string FormatModulePlanJson(const std::vector<PlanItem>& items);

}  // namespace host
