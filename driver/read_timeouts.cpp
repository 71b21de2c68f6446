/*
 * Borrows the port's time-outs: the constructor's copy is the base of every Set and what the
 * destructor puts back, so without that copy neither touches the port.
 */
#include "driver/read_timeouts.h"

ReadTimeouts::ReadTimeouts(SerialPort& port) : port_(port) {
    saved_ = port_.IsOpen() && port_.Api().GetCommTimeouts(port_.portHandle, &original_);
}

ReadTimeouts::~ReadTimeouts() {
    if (saved_) port_.ApplyTimeouts(original_);
}

void ReadTimeouts::Set(DWORD totalMs) {
    if (!saved_ || !port_.IsOpen()) return;
    COMMTIMEOUTS timeouts = original_;
    timeouts.ReadIntervalTimeout = kIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = totalMs;
    port_.ApplyTimeouts(timeouts);
}
