// Why the module could not open a port, in words: the open failure it keeps, told apart by the
// kind of port, else what the tool finds out about the port itself.
#pragma once

#include <string>

#include "torvane/driver_interface.h"

namespace host {

struct Options;

// "connection refused", "the device server refused 9600 baud 8N1", "the port refused ...",
// "no such device", ...
std::string OpenFailureReason(IDeviceDriver* driver, const Options& options);

}  // namespace host
