// Everything a host needs to load Torvane and drive it: the entry points, the COM identifiers,
// the driver interface and its records, the diagnostics interface and TORVANE_VERSION.
#pragma once

#include "torvane/com_abi.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"
#include "torvane/module_entries.h"
#include "torvane/module_ids.h"
#include "torvane/version.h"
