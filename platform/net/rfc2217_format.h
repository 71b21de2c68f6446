// The line format and modem lines of an RFC 2217 port, common to both socket layers.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "platform/net/telnet_codec.h"
#include "platform/win32_types.h"

namespace telnet {

using FormatCommands = std::array<std::pair<ComPortCommand, Bytes>, 4>;

// SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE for `dcb`.
FormatCommands Format(const DCB& dcb);
// The commands, encoded, in one buffer.
Bytes Encode(const FormatCommands& commands);

// Waits until the server has answered every command, calling `pull` with the milliseconds
// left (it reads what arrives, and returns false once the connection is gone). 0 when each
// answer equals what was asked; else ERROR_TIMEOUT, ERROR_INVALID_PARAMETER (traced under
// `where`) or ERROR_NETNAME_DELETED. A server that has let one wait run out without answering
// any command is not waited for again (ERROR_TIMEOUT at once), so an open costs one time-out.
DWORD AwaitAnswers(Codec& codec, const FormatCommands& commands, const DCB& dcb, DWORD timeoutMs,
                   const std::string& where, const std::function<bool(int msLeft)>& pull);

// The SET-CONTROL value of an EscapeCommFunction code; 0 when the gateway keeps the function.
std::uint8_t ControlValue(DWORD function);

}  // namespace telnet
