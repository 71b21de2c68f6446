// The station health counters of each exchange, classified from its result and reply bytes.
#include <algorithm>

#include "modbus/modbus_rtu_driver.h"
#include "driver/request_silence.h"
#include "modbus/reply_fault.h"
#include "trace/trace_log.h"

namespace {

bool BeginsWith(std::span<const std::uint8_t> received, std::span<const std::uint8_t> request) {
    return received.size() >= request.size() &&
           std::equal(request.begin(), request.end(), received.begin());
}

// Whether the adapter echoed the request. The confirmation of a function 5 or 6 write is a copy
// of the request itself: only a second copy after the first shows an echo.
bool Echoed(const modbus::Frame& request, std::span<const std::uint8_t> received) {
    const auto sent = request.View();
    if (!BeginsWith(received, sent)) return false;
    const std::uint8_t function = request.bytes[1];
    if (function != modbus::kWriteCoil && function != modbus::kWriteRegister) return true;
    return BeginsWith(received.subspan(sent.size()), sent);
}

// With Echo off, whether all that came back was the request's own bytes, once.
bool OnlyEcho(const modbus::Frame& request, std::span<const std::uint8_t> received,
              bool echoedEarly) {
    const auto sent = request.View();
    if (echoedEarly) return received.empty();
    return received.size() == sent.size() && BeginsWith(received, sent);
}

// Faults after which the line may still carry the rest of an answer.
bool LeavesLineUnsettled(LineFault fault) {
    return fault != LF_NONE && fault != LF_EXCEPTION && fault != LF_PORT_LOST;
}

}  // namespace

bool ModbusRtuDriver::PortUsable() {
    return portDisabled == 0 && port != nullptr && port->IsOpen();
}

ExchangeOutcome ModbusRtuDriver::CountExchange(std::int32_t station, const modbus::Frame& request,
                                               bool usable, int transacted, bool good,
                                               std::span<const std::uint8_t> received,
                                               std::uint32_t started) {
    if (!usable) {  // closed or disabled: the station was never asked, nothing is counted
        ExchangeOutcome lost;
        lost.fault = LF_PORT_LOST;
        return lost;
    }
    const std::uint32_t now = Now();
    ExchangeOutcome outcome;
    outcome.write = modbus::IsWriteFunction(request.bytes[1]);
    outcome.responseMs = now - started;
    outcome.trailingBytes = lineNotes.trailingBytes + lineNotes.earlyBytes;
    outcome.echoed = !echo && (lineNotes.echoed || Echoed(request, received));
    if (good) {
        outcome.fault = LF_NONE;
    } else if (transacted == 0 && port->lastError != 0) {
        outcome.fault = LF_PORT_LOST;  // an OS call on the port failed
    } else if (lineNotes.unended) {
        outcome.fault = LF_NO_END;
    } else if (!echo && OnlyEcho(request, received, lineNotes.echoed)) {
        outcome.fault = LF_ECHO;
    } else if (transacted == 0) {
        outcome.fault = lineNotes.collision ? LF_COLLISION : LF_TIMEOUT;
    } else {
        outcome.fault = modbus::ReplyFault(received, request.bytes[0], request.bytes[1],
                                           !outcome.write, outcome.exceptionCode);
    }
    if (lineNotes.trailingBytes > 0)
        trace::Line(traceName, "Discarded " + std::to_string(lineNotes.trailingBytes) +
                                   " bytes in the silence before the request");
    if (lineNotes.earlyBytes > 0)
        trace::Line(traceName, "Discarded " + std::to_string(lineNotes.earlyBytes) +
                                   " bytes that came before the request had left the wire");
    if (outcome.fault == LF_NO_END)
        trace::Line(traceName, "No end: bytes kept coming until the exchange's bound");
    if (outcome.fault == LF_COLLISION)
        trace::Line(traceName, "Collision: the echo differed from the request sent");
    if (outcome.echoed)
        trace::Line(traceName, "Echo: the reply began with the request sent (set Echo=on)");
    if (LeavesLineUnsettled(outcome.fault))
        NoteFailedExchange(*port, now, outcome.fault == LF_TIMEOUT || outcome.fault == LF_ECHO);
    health.Record(station, outcome, now);
    return outcome;
}
