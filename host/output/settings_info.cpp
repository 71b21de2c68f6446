/*
 * Lists the settings in force for one port or for the whole module, one indented row each with the
 * value's origin. The values come from the same kind of Read functions for each group, so a row
 * shows what those return, not the raw text that was set. NumberText reads the raw setting a
 * second time, for its origin and to point out a value that did not take effect.
 */
#include "host/output/settings_info.h"

#include <algorithm>
#include <vector>

#include "driver/demotion_settings.h"
#include "driver/reply_end.h"
#include "driver/request_echo.h"
#include "driver/request_settings.h"
#include "settings/module_settings.h"
#include "platform/net/net_address.h"

namespace host {
namespace {

constexpr std::size_t kNameColumn = 18;

std::string Row(std::string name, const std::string& text) {
    // Pads to 18 columns but keeps at least one space: a name of 20 characters is widened to 21.
    name.resize(std::max(name.size() + 1, kNameColumn), ' ');
    return "  " + name + text + "\n";
}

// A number setting: the value in force, and the value set when it was refused.
std::string NumberText(const char* name, int portIndex, std::uint32_t inForce,
                       const char* unit = "") {
    // With "abc" set and 3 in force, the row reads "3: unknown value 'abc'" and then the origin.
    const settings::Setting set = settings::ReadSetting(name, portIndex);
    const std::string value = std::to_string(inForce);
    return value + unit +
           (set.Found() && set.value != value ? ": unknown value '" + set.value + "'"
                                              : std::string()) +
           " (" + set.origin + ")";
}

// The default number differs by platform: index 0 is COM1 on Windows and /dev/ttyS0 elsewhere.
std::string PortText(int portIndex) {
    const settings::Setting mapped = settings::PortMapping(portIndex);
    if (mapped.Found()) return mapped.value + " (" + mapped.origin + ")";
#ifdef _WIN32
    return "the system's COM" + std::to_string(portIndex + 1) + " (default)";
#else
    return "/dev/ttyS" + std::to_string(portIndex) + " (default)";
#endif
}

}  // namespace

std::string FormatSettingsInfo(int portIndex) {
    std::string text = portIndex < 0
                           ? "settings      module-wide (--info PORT adds the port's own subkeys)\n"
                           : "settings      for COM" + std::to_string(portIndex + 1) + "\n";
    if (portIndex >= 0) text += Row("Port", PortText(portIndex));
    text += Row("ReplyEnd", ReadReplyEnd(portIndex).Describe());
    text += Row("Echo", ReadEcho(portIndex).text);
    std::vector<RequestSettingOrigin> request;
    ReadRequestSettings(portIndex, &request);
    for (const RequestSettingOrigin& row : request) {
        text += Row(row.name, row.value + (row.known ? "" : ", the value set is refused") + " (" +
                                  row.origin + ")");
    }
    const DemotionSettings demotion = ReadDemotionSettings(portIndex);
    text += Row("DemoteAfter", NumberText("DemoteAfter", portIndex, demotion.after));
    text += Row("DemoteForMs", NumberText("DemoteForMs", portIndex, demotion.forMs, " ms"));
    text += Row("ConnectTimeoutMs",
                NumberText("ConnectTimeoutMs", portIndex, net::ConnectTimeoutMs(portIndex), " ms"));
    return text;
}

}  // namespace host
