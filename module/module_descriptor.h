// The module descriptor and the device-type descriptors that the host reads through the
// exported GetModuleInfo and GetDeviceInfo.
#pragma once

#include <cstdint>

#include "torvane/module_entries.h"

inline constexpr std::int32_t kDeviceTypeCount = 3;

// 1 when the record was filled; 0 for a wrong size or no record, the record untouched.
std::int32_t FillModuleInfo(ModuleInfo* record, std::int32_t size);
// As FillModuleInfo; an index outside 0..2 gives 0 after zeroing the record.
std::int32_t FillDeviceInfo(std::int32_t index, DeviceInfo* record, std::int32_t size);
