// The Modbus RTU driver: four register areas, the tag-address syntax, the poll caches, and
// reading and writing tags over the base driver's transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cache/station_caches.h"
#include "driver/request_settings.h"
#include "driver/serial_driver_base.h"
#include "driver/station_health.h"
#include "modbus/frames.h"
#include "serial/line_timing.h"

namespace modbus {
struct ReadRoute;
struct BlockRead;
}  // namespace modbus

class ModbusRtuDriver : public SerialDriverBase {
public:
    static constexpr int kAreaCount = 4;

    ModbusRtuDriver();
    ~ModbusRtuDriver() override;

    // Takes the port's demotion settings, then opens as the base driver does.
    std::int32_t STDMETHODCALLTYPE OpenDevice(DeviceConfig* config) override;
    std::int32_t STDMETHODCALLTYPE GetRegisterAreas(AreaDescriptor** table,
                                                    std::int16_t* count) override;
    std::int32_t STDMETHODCALLTYPE ParseTagAddress(const char* text, TagAddress* tag) override;
    std::int32_t STDMETHODCALLTYPE ReadTag(const std::int32_t* station, TagAddress* tag,
                                           TagValue* value) override;
    std::int32_t STDMETHODCALLTYPE WriteTag(const std::int32_t* station, TagAddress* tag,
                                            TagValue* value) override;

    // Reads the decimal digit run that starts after `skip` characters; 1 when it lies in
    // minimum..maximum. Runs of any length are read; a value above maximum is refused.
    int ParseNumberField(const char* text, int skip, std::int32_t minimum, std::int32_t maximum,
                         std::int32_t* value) const;
    // Reads the digits after the first ','; the length is the low 16 bits of their number
    // (0 without digits). 0 when the text has no ','.
    int ParseLengthSuffix(const char* text, std::int16_t* length) const;

    // Modbus CRC-16 (reflected 0xA001, start 0xFFFF), bit by bit.
    static std::uint32_t Crc16(const std::uint8_t* data, std::uint32_t length);
    // Hands each request and reply to the trace hook (silent unless TORVANE_TRACE is set).
    void TraceFrame(const char* label, const std::uint8_t* data, std::int32_t length) const;

    // How strictly the reply of the last exchange, which sent `request`, is one frame: whole
    // with the frame reply end, with the bytes that came while the request was on the wire.
    modbus::Framing ReplyFraming(const modbus::Frame& request) const {
        const bool whole = replyEnd == ReplyEnd::Frame;
        return {whole, whole ? lineNotes.earlyRun : 0, request.View()};
    }

    // The port's clock in milliseconds.
    std::uint32_t Now() const { return port != nullptr ? port->Api().GetTickCount() : 0; }

    // The blocks of every cache as they stand and, with the wire plan, the lessons behind them;
    // by station, area and width.
    std::vector<PlanItem> PlanItems() const;

    AreaDescriptor areaTable[kAreaCount];
    StationCaches coilCaches{CacheKind::Bit};
    StationCaches inputCaches{CacheKind::Bit};
    StationCaches inputWordCaches{CacheKind::Word};
    StationCaches holdingWordCaches{CacheKind::Word};
    StationCaches inputDwordCaches{CacheKind::Dword};
    StationCaches holdingDwordCaches{CacheKind::Dword};
    StationHealthTable health;
    RequestSettings requestSettings;  // the port's, read at OpenDevice

private:
    void SetArea(int index, const char* prefix, std::int32_t typeMask, std::int32_t access);
    // Runs the request through Transact (or, with the frame reply end, TransactFrame), tracing
    // it and the reply ("Read ..." or "Write ..."); `reply` views the bytes that came back. The
    // result is that of the transaction, whose status it leaves.
    int Exchange(const modbus::Frame& request, bool write, ByteBuffer& buffer,
                 std::span<const std::uint8_t>& reply);
    // Whether `received` holds the usable reply to the request.
    using ReplyCheck = std::function<bool(std::span<const std::uint8_t> received)>;
    // Exchanges `request` with the station and counts each exchange in `health`; one that
    // gets no usable reply is repeated up to the Retries setting, unless the station answered
    // with an exception, the port is gone or the station is now demoted. The outcome is the
    // last exchange's; `received` views its reply. `started` is when the station was admitted.
    ExchangeOutcome ExchangeCounted(std::int32_t station, const modbus::Frame& request,
                                    ByteBuffer& buffer, std::span<const std::uint8_t>& received,
                                    const ReplyCheck& usable, std::uint32_t started);
    // Reads `quantity` items at `first` for the route and stores a good reply in its caches.
    ExchangeOutcome PollBlock(std::int32_t station, const modbus::ReadRoute& route,
                              PollCache& cache, std::uint32_t first, std::uint16_t quantity,
                              std::uint32_t started);
    // A read refused with exception 2 or 3 under the wire plan: repeats it, and when the device
    // refuses it again, learns what the refusal says (an item the device lacks, found by
    // halving the read, or a size it refuses). True when the tag is worth reading again (its
    // new block, or its value already in the cache).
    bool LearnFromRefusal(std::int32_t station, const TagAddress& tag,
                          const modbus::ReadRoute& route, PollCache& cache,
                          const modbus::BlockRead& read, std::int32_t exceptionCode);
    // One trace line per lesson, each starting with `why`.
    void TraceLessons(std::int32_t area, const std::vector<WireLesson>& lessons,
                      const std::string& why) const;
    // Hands a wire-planned cache the turnaround of a good exchange: its response time beyond
    // the line time of `request` and `reply` and one t3.5.
    void RetimeCache(PollCache& cache, const modbus::Frame& request,
                     std::span<const std::uint8_t> reply, std::uint32_t responseMs);
    // Plans the caches created from now on for the wire when the BlockPlan setting says so.
    void PlanCaches();
    // Keeps the RequestGapMs silence since the end of the last exchange.
    void KeepRequestGap();
    // Whether the next exchange finds the port open and its I/O enabled.
    bool PortUsable();
    // Counts one exchange of `request` with the station in `health`: `usable` is PortUsable()
    // before it (false: nothing is counted), `transacted` the result of Exchange, `good`
    // whether the reply was used.
    ExchangeOutcome CountExchange(std::int32_t station, const modbus::Frame& request, bool usable,
                                  int transacted, bool good, std::span<const std::uint8_t> received,
                                  std::uint32_t started);

    FrameFormat lineFormat;  // of the open port, for the wire plan
    std::uint32_t lastExchangeEnd = 0;
    bool exchanged = false;  // lastExchangeEnd holds the end of an exchange
};
