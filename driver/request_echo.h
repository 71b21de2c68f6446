// The Echo module setting: whether the port's adapter echoes each request into the receive
// stream. off (the default): nothing is taken off the line; on: each exchange first takes the
// request's own bytes off it and checks them.
#pragma once

#include <string>

struct EchoChoice {
    bool on = false;
    bool set = false;  // set anywhere
    std::string text;  // "on (TORVANE_ECHO)"; "off: unknown value 'x' (HKLM\Software\Torvane)"
};

// Echo for the 0-based port index: "on" or "off" in any letter case; any other value is off.
EchoChoice ReadEcho(int portIndex);
