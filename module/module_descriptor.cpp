/*
 * Fills the fixed-layout records that describe the module and its device types from constant
 * tables. Both functions compare the caller's size with the record's exact size before touching
 * memory, then zero the record so that unset fields read as zero.
 */
#include "module/module_descriptor.h"

#include <cstring>

namespace {

struct DeviceType {
    const char* name;
    const char* guid;
};

constexpr DeviceType kDeviceTypes[kDeviceTypeCount] = {
    {"K220", "0F35E258-AB5E-4517-87EE-68383F7FFE36"},
    {"Sorell", "F172ABF9-B226-4522-87DB-F69126A214A4"},
    {"Vandor", "A40DD7D8-0DDF-454F-8B47-90E15EAF0DF8"},
};

// The same for every device type; their meaning belongs to the host (the first is -1).
constexpr std::uint32_t kDeviceWords[4] = {0xFFFFFFFFu, 0x40, 0xFF33, 0x8412};

constexpr char kModuleName[] = "Quorvel";

}  // namespace

std::int32_t FillModuleInfo(ModuleInfo* record, std::int32_t size) {
    if (size != static_cast<std::int32_t>(sizeof(ModuleInfo)) || record == nullptr) return 0;
    std::memset(record, 0, sizeof(ModuleInfo));
    record->headerWord = 1;
    // sizeof counts the terminating zero, so the name arrives as a complete C string.
    std::memcpy(record->moduleName, kModuleName, sizeof(kModuleName));
    record->deviceCount = kDeviceTypeCount;
    return 1;
}

std::int32_t FillDeviceInfo(std::int32_t index, DeviceInfo* record, std::int32_t size) {
    if (size != static_cast<std::int32_t>(sizeof(DeviceInfo)) || record == nullptr) return 0;
    std::memset(record, 0, sizeof(DeviceInfo));
    if (index < 0 || index >= kDeviceTypeCount) return 0;
    const DeviceType& type = kDeviceTypes[index];
    // strcpy checks no bounds: a name or GUID added to the table must fit its field, terminating
    // zero included.
    std::strcpy(record->deviceName, type.name);
    std::strcpy(record->deviceGuid, type.guid);
    std::memcpy(record->deviceWords, kDeviceWords, sizeof(kDeviceWords));
    return 1;
}
