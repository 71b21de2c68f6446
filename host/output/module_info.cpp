#include "host/output/module_info.h"

#include <cstring>

#include "host/output/settings_info.h"
#include "host/tags/tag_entry.h"

namespace host {
namespace {

// A fixed-size text field up to its first NUL.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string TypeMaskText(std::int32_t mask) {
    std::string text;
    for (const std::int16_t type : {DT_BIT, DT_SHORT, DT_USHORT, DT_BCD, DT_LONG, DT_FLOAT}) {
        if (mask & type) text += std::string(text.empty() ? "" : " ") + DataTypeName(type);
    }
    return text + " (mask " + std::to_string(mask) + ")";
}

}  // namespace

std::string FormatModuleInfo(const DriverModule& module, IDeviceDriver* driver, int portIndex) {
    std::string text =
        "module file   " + module.Path() + "\nloaded by     " + module.Method() + "\n";
    ModuleInfo info{};
    if (!module.ReadModuleInfo(info)) return text + "GetModuleInfo refused the record\n";
    text += "module name   " + FieldText(info.moduleName, sizeof(info.moduleName)) +
            "  (what a host lists this driver module as)\nheader word   " +
            std::to_string(info.headerWord) + "  (its meaning is the host's)\ndevice types  " +
            std::to_string(info.deviceCount) +
            "  (names a host offers; one Modbus RTU driver serves them all alike)\n";
    for (std::uint32_t i = 0; i < info.deviceCount && i < 64; ++i) {
        DeviceInfo device{};
        if (!module.ReadDeviceInfo(static_cast<int>(i), device)) {
            text += "  " + std::to_string(i) + "  GetDeviceInfo refused the record\n";
            continue;
        }
        text += "  " + std::to_string(i) + "  " +
                FieldText(device.deviceName, sizeof(device.deviceName)) + "  " +
                FieldText(device.deviceGuid, sizeof(device.deviceGuid)) + "  words";
        for (const std::uint32_t word : device.deviceWords) {
            text += " " + std::to_string(static_cast<std::int32_t>(word));
        }
        text += "\n";
    }
    text += FormatSettingsInfo(portIndex);
    AreaDescriptor* areas = nullptr;
    std::int16_t count = 0;
    driver->GetRegisterAreas(&areas, &count);
    text += "register areas " + std::to_string(count) + "\n";
    for (int i = 0; areas != nullptr && i < count; ++i) {
        const AreaDescriptor& area = areas[i];
        text += "  " + std::to_string(i) + "  " + FieldText(area.prefix, sizeof(area.prefix)) +
                "  " +
                (area.access == 3   ? "read/write"
                 : area.access == 1 ? "read only "
                                    : "access " + std::to_string(area.access)) +
                "  " + TypeMaskText(area.typeMask) + "\n";
    }
    return text;
}

}  // namespace host
