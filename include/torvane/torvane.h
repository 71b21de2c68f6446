// Everything a host needs to load Torvane and drive it: the entry points, the COM identifiers,
// the driver interface and its records, the diagnostics interface and TORVANE_VERSION.
//
// Where to read: driver_interface.h (results, call order, ownership, threading, the records
// and their index tables), diagnostics_interface.h (line health per station),
// module_entries.h (loading the module), module_ids.h (CLSID, ProgID, IIDs).
//
// Settings. Without any the module behaves as its interface describes. Each is read at every
// fresh OpenDevice of port COMn, first hit wins, from the environment variable (TORVANE_ plus
// the name in upper snake case: ReplyEnd is TORVANE_REPLY_END), then on Windows the registry
// value of that name (REG_SZ, or REG_DWORD for numbers) under HKCU\Software\Torvane\COMn,
// HKLM\Software\Torvane\COMn, HKCU\Software\Torvane, HKLM\Software\Torvane. An empty value is
// unset; a number that is no decimal in range, or a word that names nothing, leaves the default.
//   ReplyEnd          silence (default): the described receive loop, the reply ends on the
//                     first empty chunk read; frame: the moment a complete reply is in
//   Echo              off (default) | on: the adapter echoes each request; take it off the
//                     line and check it (a differing echo is a collision)
//   BlockPlan         described (default) | wire: blocks planned for the least line time,
//                     blocks the device refuses (exception 2 or 3) split for the object's life
//   MaxRegisters      1..125, default 125: registers per read with BlockPlan=wire
//   MaxBits           1..2000, default 2000: coils or inputs per read with BlockPlan=wire
//   Retries           0..5, default 0: repeats of an exchange that got no usable reply (an
//                     exception reply is an answer and never repeated)
//   RequestGapMs      0..1000, default 0: silence kept before each request, on top of t3.5
//   DemoteAfter       0..4294967295, default 0 (never): unanswered exchanges in a row that
//                     demote a station (refused without touching the line until probed again)
//   DemoteForMs       0..4294967295, default 5000: how long a demoted station is left alone
//   ConnectTimeoutMs  1..600000, default 3000: connecting (or reconnecting) a device-server
//                     port, and how long a request may stay unacknowledged on it
// The device of COMn: the environment variable TORVANE_COMn, then on Windows the REG_SZ value
// Port under HKCU\Software\Torvane\COMn, then HKLM\Software\Torvane\COMn; by default the
// system's COMn (on Linux /dev/ttyS<n-1>). On Linux it may be a device path; on both,
// tcp://HOST:PORT (RTU frames on a raw TCP stream) or rfc2217://HOST:PORT (Telnet with
// COM-port control: the line settings are sent to the device server).
// TORVANE_TRACE=- (standard error) or =FILE logs every frame the module sends and receives.
#pragma once

#include "torvane/com_abi.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"
#include "torvane/module_entries.h"
#include "torvane/module_ids.h"
#include "torvane/version.h"
