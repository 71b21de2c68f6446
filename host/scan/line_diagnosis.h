// Why a read or write failed, from the module's per-station line health (its diagnostics
// interface beside IDeviceDriver), in plain English.
#pragma once

#include <cstdint>
#include <string>

#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"

namespace host {

struct StationFault {
    LineFault fault = LF_NONE;
    std::int32_t exceptionCode = 0;
};

// The station's health record from the module's diagnostics; size is the bytes the module
// filled (0 without diagnostics or for a station not seen), the fields past them are zero.
StationHealth StationRecord(IDeviceDriver* driver, std::int32_t station);

// The station's last failed exchange; LF_NONE when the module has no diagnostics, has seen
// no failure, or the last exchange with the station was good.
StationFault LastStationFault(IDeviceDriver* driver, std::int32_t station);

// "time-out", "CRC error", "exception 2, illegal data address", ...; empty for LF_NONE.
std::string FaultText(const StationFault& fault);

}  // namespace host
