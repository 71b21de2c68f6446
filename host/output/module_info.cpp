#include "host/output/module_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/reply_end.h"
#include "driver/request_echo.h"
#include "driver/request_settings.h"
#include "host/tags/tag_entry.h"
#include "settings/module_settings.h"
#include "platform/net/net_address.h"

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

std::string FormatModuleInfo(const DriverModule& module, IDeviceDriver* driver) {
    std::string text =
        "module file   " + module.Path() + "\nloaded by     " + module.Method() + "\n";
    ModuleInfo info{};
    if (!module.ReadModuleInfo(info)) return text + "GetModuleInfo refused the record\n";
    text += "module name   " + FieldText(info.moduleName, sizeof(info.moduleName)) +
            "\nheader word   " + std::to_string(info.headerWord) + "\ndevice types  " +
            std::to_string(info.deviceCount) + "\n";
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
    text += "reply end     " + ReadReplyEnd(-1).Describe() + "\n";
    std::vector<RequestSettingOrigin> request;
    ReadRequestSettings(-1, &request);
    for (const RequestSettingOrigin& row : request) {
        std::string name = row.name;
        name.resize(std::max<std::size_t>(name.size() + 1, 14), ' ');
        text += name + row.value + (row.known ? "" : ", the value set is refused") + " (" +
                row.origin + ")\n";
    }
    text += "echo          " + ReadEcho(-1).text + "\n";
    const settings::Setting connect = settings::ReadSetting("ConnectTimeoutMs", -1);
    const std::string connectMs = std::to_string(net::ConnectTimeoutMs(-1));
    text += "connect time-out " + connectMs + " ms" +
            (connect.Found() && connect.value != connectMs
                 ? ": unknown value '" + connect.value + "'"
                 : std::string()) +
            " (" + connect.origin + ")\n";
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
