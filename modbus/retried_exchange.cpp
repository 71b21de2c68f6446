// The counted exchange of a read or write, its retries, and the silence kept before a request.
#include "modbus/modbus_rtu_driver.h"

namespace {

// A failure of the line, not an answer of the station: worth another try.
bool Retryable(LineFault fault) {
    switch (fault) {
        case LF_TIMEOUT:
        case LF_CRC:
        case LF_MALFORMED:
        case LF_OTHER_STATION:
        case LF_COLLISION:
        case LF_ECHO:
        case LF_NO_END:
            return true;
        default:
            return false;
    }
}

}  // namespace

ExchangeOutcome ModbusRtuDriver::ExchangeCounted(std::int32_t station, const modbus::Frame& request,
                                                 ByteBuffer& buffer,
                                                 std::span<const std::uint8_t>& received,
                                                 const ReplyCheck& usable, std::uint32_t started) {
    const bool write = modbus::IsWriteFunction(request.bytes[1]);
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (attempt != 0) started = Now();
        const bool portUsable = PortUsable();
        const int sent = Exchange(request, write, buffer, received);
        const bool good = sent && usable(received);
        // A line without wire time (a virtual one) never shows it, nor gets the early-byte rule.
        if (good && lineNotes.quietOnWire && port != nullptr) port->Activity().wireTimed = true;
        const ExchangeOutcome outcome =
            CountExchange(station, request, portUsable, sent, good, received, started);
        if (attempt >= requestSettings.retries || !Retryable(outcome.fault) ||
            health.Demoted(station, Now()))
            return outcome;
        health.CountRetry(station);
    }
}

void ModbusRtuDriver::KeepRequestGap() {
    const std::uint32_t gap = requestSettings.requestGapMs;
    if (gap == 0 || !exchanged || port == nullptr) return;
    const std::uint32_t quiet = Now() - lastExchangeEnd;
    if (quiet < gap) port->Api().Sleep(gap - quiet);
}
