// The device a port name opens on POSIX; also used by torvane-scan to look at that device.
#include "settings/module_settings.h"
#include "platform/posix/posix_comm_api.h"

int PosixCommApi::PortIndex(const char* name) { return settings::PortIndex(name); }

std::string PosixCommApi::DevicePath(const char* name) {
    const int index = PortIndex(name);
    if (index < 0) return std::string(name ? name : "");
    const settings::Setting mapped = settings::PortMapping(index);
    if (mapped.Found()) return mapped.value;
    return "/dev/ttyS" + std::to_string(index);
}
