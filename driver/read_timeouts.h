// The port's read time-outs for one exchange: reads end on their count, a short pause after a
// byte, or empty after a total time; the port's own time-outs come back on destruction.
//
// Why an interval time-out: under Wine on a pty neither of the usual ways to wake on the first
// byte works (WaitCommEvent ends at once without EV_RXCHAR; interval and multiplier MAXDWORD
// make a read that never completes), while the interval time-out behaves as documented for
// Windows: a read ends when its count has arrived, kIntervalMs after the last byte when fewer
// came, or empty at the total time-out.
#pragma once

#include "serial/serial_port.h"

class ReadTimeouts {
public:
    // A pause between two bytes that ends a read short of its count.
    static constexpr DWORD kIntervalMs = 2;

    // Nothing happens on a port that is not open.
    explicit ReadTimeouts(SerialPort& port);
    ReadTimeouts(const ReadTimeouts&) = delete;
    ReadTimeouts& operator=(const ReadTimeouts&) = delete;
    ~ReadTimeouts();

    // Reads end on their count, kIntervalMs after a byte, or empty after totalMs.
    void Set(DWORD totalMs);

private:
    SerialPort& port_;
    COMMTIMEOUTS original_{};
    bool saved_ = false;
};
