// --info: the module settings in force, each with where it came from.
#pragma once

#include <string>

namespace host {

// Every setting the module reads at OpenDevice, for the 0-based port index (its own registry
// subkeys count) or module-wide with -1, and for a port what COMn is mapped to.
std::string FormatSettingsInfo(int portIndex);

}  // namespace host
