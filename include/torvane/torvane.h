// Everything a host needs to load Torvane and drive it: the entry points, the COM identifiers,
// the driver interface and its records, the diagnostics interface and TORVANE_VERSION.
//
// Where to read: driver_interface.h (results, call order, ownership, threading, the records
// and their index tables), diagnostics_interface.h (line health per station),
// module_entries.h (loading the module), module_ids.h (CLSID, ProgID, IIDs).
//
// Settings. Without any the module behaves as its interface describes. Each is read at every
// fresh OpenDevice from the environment (TORVANE_ plus the name in upper snake case), then on
// Windows from HKCU, then HKLM Software\Torvane\COMn, then HKCU, then HKLM Software\Torvane:
//   DemoteAfter   0..4294967295, default 0 (never): unanswered exchanges in a row that demote
//                 a station (refused without touching the line until probed again)
//   DemoteForMs   default 5000: how long a demoted station is left alone
//   ReplyEnd      silence (default) or frame: an exchange ends on the first silent chunk, or
//                 the moment a complete reply to the request is in
// Linux only: TORVANE_COMn names the device of COMn (default /dev/ttyS<n-1>).
// TORVANE_TRACE=- (standard error) or =FILE logs every frame the module sends and receives.
#pragma once

#include "torvane/com_abi.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"
#include "torvane/module_entries.h"
#include "torvane/module_ids.h"
#include "torvane/version.h"
