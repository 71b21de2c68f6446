// Why the bytes that came back are no usable reply: the fault counted for the station.
#pragma once

#include <cstdint>
#include <span>

#include "torvane/diagnostics_interface.h"

namespace modbus {

// For received bytes that did not give a reply to a request of station/function. No byte is
// LF_TIMEOUT; bytes that start with another station and end with their CRC are that station's
// frame, LF_OTHER_STATION. Otherwise the first place where the station's reply (or its
// exception reply) starts decides: cut short is LF_MALFORMED, a bad CRC LF_CRC, a whole
// exception reply LF_EXCEPTION with its code, a whole reply that is still unusable
// LF_MALFORMED; without such a place, LF_MALFORMED. `readReply` tells the reply's shape: read
// replies carry a byte count, write replies are 8 bytes.
LineFault ReplyFault(std::span<const std::uint8_t> received, std::uint8_t station,
                     std::uint8_t function, bool readReply, std::int32_t& exceptionCode);

}  // namespace modbus
