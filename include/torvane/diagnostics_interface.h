// ITorvaneDiagnostics: per-station line health of a driver's port, beside IDeviceDriver.
// Query the driver object (or its IDeviceDriver) for IID_ITorvaneDiagnostics; it shares the
// object's reference count, so Release it as well. Its methods return HRESULTs (S_OK, S_FALSE,
// E_POINTER, E_INVALIDARG), unlike IDeviceDriver's 1/0. The counters belong to the driver object
// and count the exchanges it made; they last as long as it does. Two driver objects that share
// a port count apart: each answers S_FALSE with a zero record for a station only the other
// asked. Same threading rule as IDeviceDriver: not at the same time as a call on a driver
// object of the same port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "torvane/com_abi.h"

// Why a station's last failed exchange failed.
enum LineFault : std::int32_t {
    LF_NONE = 0,
    LF_TIMEOUT = 1,        // no reply within the response time-out
    LF_CRC = 2,            // a reply of the right shape with a bad CRC
    LF_MALFORMED = 3,      // short, cut or otherwise unusable reply
    LF_OTHER_STATION = 4,  // a reply from another station
    LF_EXCEPTION = 5,      // an exception reply; see lastExceptionCode
    LF_PORT_LOST = 6,      // the port is closed or an OS call on it failed
    LF_DEMOTED = 7,        // refused without touching the line while the station is demoted
    LF_COLLISION = 8,      // the echo of the request differed: another transmitter was on the line
    LF_ECHO = 9,           // only the adapter's echo of the request came back (Echo off)
    LF_NO_END = 10,        // bytes kept coming until the exchange's bound: a trickle or a flood
};

// Counters of one station on one port. The caller sets size to the bytes it provides; the
// module fills at most that many and sets size to the bytes it filled, so the record can grow.
struct StationHealth {
    std::uint32_t size;
    std::int32_t station;
    std::uint32_t requests;  // requests sent
    std::uint32_t goodReplies;
    std::uint32_t timeouts;
    std::uint32_t crcErrors;
    std::uint32_t malformedReplies;
    std::uint32_t otherStationReplies;
    std::uint32_t exceptions;
    std::int32_t lastExceptionCode;  // 0 when none came yet
    std::uint32_t failedWrites;
    std::uint32_t consecutiveFailures;
    std::int32_t lastFault;         // LineFault of the last failed exchange; LF_NONE once
                                    // a good reply ends a demotion
    std::uint32_t lastResponseMs;   // request sent to reply complete, last good reply
    std::uint32_t meanResponseMs;   // over the good replies
    std::uint32_t msSinceLastGood;  // 0xFFFFFFFF before the first good reply
    std::uint32_t demoted;          // 1 while demoted
    std::uint32_t demotedForMs;     // time left of the demotion
    std::uint32_t demotions;        // times demoted
    // Records of 76 bytes end here; the fields below come with larger records.
    std::uint32_t refusedWhileDemoted;  // reads and writes refused without touching the line
    std::uint32_t failedProbes;         // probes of a demoted station left unanswered
    std::uint32_t trailingBytes;        // bytes discarded in the silence before a request
    std::uint32_t echoesSeen;           // replies that began with the request's own bytes
    std::uint32_t collisions;           // echoes that differed from the request sent
    std::uint32_t retries;              // exchanges repeated after a failure
    std::uint32_t splits;               // blocks split after the device refused them
};
static_assert(sizeof(StationHealth) == 104 && offsetof(StationHealth, lastFault) == 48 &&
              offsetof(StationHealth, refusedWhileDemoted) == 76);

// Its calls follow the driver's threading rule: they must not overlap one another, nor any call
// on the driver object or on drivers that share its port. A host that reads them from another
// thread (a UI during scans) serialises them with its driver calls.
struct ITorvaneDiagnostics : IUnknown {
    // The stations this object's counters hold, ascending; count gets the total (which may
    // exceed capacity).
    virtual HRESULT STDMETHODCALLTYPE GetStations(std::int32_t* stations, std::int32_t capacity,
                                                  std::int32_t* count) = 0;
    // S_FALSE (record zeroed but size and station) for a station not seen yet.
    virtual HRESULT STDMETHODCALLTYPE GetStationHealth(std::int32_t station,
                                                       StationHealth* health) = 0;
    // -1 resets every station of this object.
    virtual HRESULT STDMETHODCALLTYPE ResetStationHealth(std::int32_t station) = 0;
};

// Why the last OpenDevice of the driver object failed. `error` is the Win32 code that the comm
// API set for the failed step:
//   OPEN_PORT, a device server: ERROR_CONNECTION_REFUSED (1225) refused, ERROR_HOST_UNREACHABLE
//     (1232) unknown or unreachable host, ERROR_TIMEOUT (1460) no connection within
//     ConnectTimeoutMs, ERROR_FILE_NOT_FOUND (2) no usable address;
//   OPEN_PORT, a serial port: the code of CreateFile (2 no such port, 5 in use, ...);
//   OPEN_FORMAT, an RFC 2217 server: ERROR_INVALID_PARAMETER (87) it refused or changed the
//     line format, ERROR_TIMEOUT (1460) it never answered the COM-PORT-OPTION negotiation,
//     ERROR_NETNAME_DELETED (64) it closed the connection;
//   OPEN_FORMAT, a serial port: the code of SetCommState (87: the line format was refused).
enum OpenStep : std::int32_t {
    OPEN_NONE = 0,    // the last open succeeded, or there was none
    OPEN_PORT = 1,    // the port (or the connection to its device server) did not open
    OPEN_FORMAT = 2,  // the port opened; its line settings (format, handshake) were not taken
};

// Size-versioned as StationHealth.
struct OpenFailure {
    std::uint32_t size;
    std::int32_t step;    // OpenStep
    std::uint32_t error;  // 0 with OPEN_NONE
};
static_assert(sizeof(OpenFailure) == 12);

enum PlanItemKind : std::int32_t {
    PLAN_BLOCK = 0,  // a block one request reads
    PLAN_CUT = 1,    // learned: no block holds addresses on both sides of `first`
    PLAN_SIZE = 2,   // learned: a block starting in [first, first + length) reads at most
                     // `quantity` items
};

// One block or learned lesson of a poll cache, as the plan stands now. Addresses are 0-based
// (the tag 4x1 is 0). Size-versioned as StationHealth, each record of the array alike.
struct PlanItem {
    std::uint32_t size;
    std::int32_t station;
    std::int32_t area;       // as TagAddress.area: 0 coils, 1 inputs, 2 input registers,
                             // 3 holding registers
    std::int32_t width;      // of the cache: 1 bit, 16 or 32
    std::int32_t kind;       // PlanItemKind
    std::uint32_t first;     // a block's first address, a cut's address, a size's first
    std::uint32_t length;    // addresses a block spans, or a size's region; 0 for a cut
    std::uint32_t quantity;  // items a block's request reads, or a size's limit; 0 for a cut
    std::uint32_t probeAt;   // a lesson: the scan of its cache at which it is lifted; 0 else
    std::uint32_t scans;     // scans of its cache so far (0 with the described plan)
};
static_assert(sizeof(PlanItem) == 40);

// ITorvaneDiagnostics2: ITorvaneDiagnostics with the open failure and the block plan. Same
// object, reference count and threading rule.
struct ITorvaneDiagnostics2 : ITorvaneDiagnostics {
    // S_OK with the failure when the last open failed, S_FALSE (step OPEN_NONE) when not.
    virtual HRESULT STDMETHODCALLTYPE GetOpenFailure(OpenFailure* failure) = 0;
    // The blocks and lessons of every cache, by station, area and width, each cache's blocks
    // ascending and then its lessons; count gets the total (which may exceed capacity).
    // `itemSize` is the bytes of each record the caller provides; the module fills at most that
    // many of each and sets their size.
    virtual HRESULT STDMETHODCALLTYPE GetPlan(std::uint32_t itemSize, PlanItem* items,
                                              std::int32_t capacity, std::int32_t* count) = 0;
};

// {B4371604-6F21-4676-8559-4830294B85C5}
inline constexpr IID IID_ITorvaneDiagnostics = {
    0xB4371604, 0x6F21, 0x4676, {0x85, 0x59, 0x48, 0x30, 0x29, 0x4B, 0x85, 0xC5}};

// {7AD69347-1080-4934-AE03-FD6776AECD35}
inline constexpr IID IID_ITorvaneDiagnostics2 = {
    0x7AD69347, 0x1080, 0x4934, {0xAE, 0x03, 0xFD, 0x67, 0x76, 0xAE, 0xCD, 0x35}};
