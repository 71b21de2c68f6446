// The station health counters of each exchange, classified from its result and reply bytes.
#include "modbus/modbus_rtu_driver.h"
#include "modbus/reply_fault.h"

bool ModbusRtuDriver::PortUsable() {
    return portDisabled == 0 && port != nullptr && port->IsOpen();
}

void ModbusRtuDriver::CountExchange(std::int32_t station, const modbus::Frame& request, bool usable,
                                    int transacted, bool good,
                                    std::span<const std::uint8_t> received, std::uint32_t started) {
    if (!usable) return;  // closed or disabled: the station was never asked
    const std::uint32_t now = Now();
    ExchangeOutcome outcome;
    outcome.write = modbus::IsWriteFunction(request.bytes[1]);
    outcome.responseMs = now - started;
    if (good) {
        outcome.fault = LF_NONE;
    } else if (transacted == 0 && port->lastError != 0) {
        outcome.fault = LF_PORT_LOST;  // an OS call on the port failed
    } else if (transacted == 0) {
        outcome.fault = LF_TIMEOUT;
    } else {
        outcome.fault = modbus::ReplyFault(received, request.bytes[0], request.bytes[1],
                                           !outcome.write, outcome.exceptionCode);
    }
    health.Record(station, outcome, now);
}
