// What the tool itself can find out about a port the module could not open or lost: the OS
// reason in plain words, checked on the device the module maps the port to.
#pragma once

#include <string>

namespace host {

struct Options;

// Why the port cannot be opened: "no such device", "busy (...)", "not a tty" or "no
// permission"; empty when the device opens as a serial port, so the module's line settings
// were refused.
std::string PortProblem(const Options& options);

// The device of the port is gone (unplugged, or the pty's far end closed).
bool PortMissing(const Options& options);

// The port is a device server connection, which the module makes again by itself on the next
// exchange after a loss; the tool then neither closes nor reopens it.
bool PortReconnects(const Options& options);

// The port and, on Linux, the device behind it: "COM1 (/dev/ttyUSB0)".
std::string PortText(const Options& options);

}  // namespace host
