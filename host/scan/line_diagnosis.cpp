/*
 * Asks the module's diagnostics interface for a station's health and turns it into words.
 * StationRecord fetches the raw record, LastStationFault reduces it to the fault of a failure
 * still standing, and FaultText words that fault. An absent interface or a refused query travels
 * through all three as zeros and ends as an empty text.
 */
#include "host/scan/line_diagnosis.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// Codes without a case, such as 7, fall to the default; FaultText prints the number in front,
// giving "exception 7, unknown exception".
std::string ExceptionName(std::int32_t code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "unknown exception";
    }
}

}  // namespace

StationHealth StationRecord(IDeviceDriver* driver, std::int32_t station) {
    StationHealth health{};
    void* found = nullptr;
    if (driver->QueryInterface(IID_ITorvaneDiagnostics, &found) != S_OK || found == nullptr) {
        // The record is still all zero here, so its size of 0 tells callers that nothing is known.
        return health;
    }
    auto* diagnostics = static_cast<ITorvaneDiagnostics*>(found);
    // The size goes in as the room available and is read back below as the bytes filled.
    health.size = sizeof(health);
    const HRESULT result = diagnostics->GetStationHealth(station, &health);
    diagnostics->Release();
    // Fields past what the module filled stay zero.
    const std::uint32_t filled =
        result == S_OK ? std::min<std::uint32_t>(health.size, sizeof(health)) : 0;
    // Copying only the filled bytes into a zeroed record keeps anything beyond them at zero; the
    // cap at sizeof(health) stops a larger reported size from reading past the struct.
    StationHealth record{};
    std::memcpy(&record, &health, filled);
    record.size = filled;
    return record;
}

StationFault LastStationFault(IDeviceDriver* driver, std::int32_t station) {
    const StationHealth health = StationRecord(driver, station);
    // A record too short for the fields read here, or a last exchange that was good, tells no
    // reason for this failure.
    if (health.size < offsetof(StationHealth, lastFault) + sizeof(std::int32_t) ||
        health.consecutiveFailures == 0) {
        return {};
    }
    // The exception code is passed on for every fault, but FaultText uses it only for
    // LF_EXCEPTION.
    return {static_cast<LineFault>(health.lastFault), health.lastExceptionCode};
}

std::string FaultText(const StationFault& fault) {
    switch (fault.fault) {
        case LF_NONE:
            return {};
        case LF_TIMEOUT:
            return "time-out";
        case LF_CRC:
            return "CRC error";
        case LF_MALFORMED:
            return "short or malformed reply";
        case LF_OTHER_STATION:
            return "reply from another station";
        case LF_EXCEPTION:
            return "exception " + std::to_string(fault.exceptionCode) + ", " +
                   ExceptionName(fault.exceptionCode);
        case LF_PORT_LOST:
            return "port lost";
        case LF_DEMOTED:
            return "station demoted, not polled";
        case LF_COLLISION:
            return "collision: the echo differed from the request sent";
        case LF_ECHO:
            return "only the adapter's echo came back (no answer; set Echo=on for this adapter)";
        case LF_NO_END:
            return "reply never ended (a trickle or a flood of bytes)";
    }
    // Reached only by a value without a case above, since LastStationFault casts whatever number
    // the module stored.
    return "unknown fault " + std::to_string(static_cast<int>(fault.fault));
}

}  // namespace host
