// The module descriptor and the device-type descriptors that the host reads through the
// exported GetModuleInfo and GetDeviceInfo.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleInfo {
    std::uint32_t headerWord;
    char moduleName[128];
    std::uint32_t deviceCount;
    std::uint8_t reserved[8];
};
static_assert(offsetof(ModuleInfo, moduleName) == 4 && offsetof(ModuleInfo, deviceCount) == 132 &&
              sizeof(ModuleInfo) == 144);

struct DeviceInfo {
    char deviceName[128];
    char deviceGuid[40];  // 36 characters, 8-4-4-4-12 upper-case hexadecimal, no braces
    std::uint32_t deviceWords[4];
    std::uint8_t reserved[8];
};
static_assert(offsetof(DeviceInfo, deviceGuid) == 128 && offsetof(DeviceInfo, deviceWords) == 168 &&
              sizeof(DeviceInfo) == 192);

inline constexpr std::int32_t kDeviceTypeCount = 3;

// 1 when the record was filled; 0 for a wrong size or no record, the record untouched.
std::int32_t FillModuleInfo(ModuleInfo* record, std::int32_t size);
// As FillModuleInfo; an index outside 0..2 gives 0 after zeroing the record.
std::int32_t FillDeviceInfo(std::int32_t index, DeviceInfo* record, std::int32_t size);
