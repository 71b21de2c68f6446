// A port mapped to a serial device server: "tcp://HOST:PORT" carries the RTU bytes on a raw TCP
// stream, "rfc2217://HOST:PORT" on a Telnet stream with COM-port control.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32_types.h"

namespace net {

enum class Protocol { Raw, Rfc2217 };

struct Address {
    Protocol protocol;
    std::string host;     // a name, a dotted IPv4 address, or an IPv6 address without brackets
    std::string service;  // the TCP port, 1 to 65535, as decimal text
};

constexpr DWORD kDefaultConnectTimeoutMs = 3000;

// True when `name` starts with one of the two prefixes (it is then never a device path).
bool IsNetworkName(std::string_view name);

// The address that `name` names; nullopt when it has no prefix, an empty host, or a port that
// is not 1 to 65535 ("[::1]:502" for IPv6).
std::optional<Address> ParseAddress(std::string_view name);

// "tcp://127.0.0.1:502" or "rfc2217://[::1]:2217".
std::string Describe(const Address& address);

// The ConnectTimeoutMs setting of a port (0 for COM1, -1 for none): 1 to 600000, else the
// default.
DWORD ConnectTimeoutMs(int portIndex);

// What a failure code of a connect means, in words.
const char* FailureText(DWORD error);

// What a network port reports before its first SetCommState: 9600 8N1.
DCB DefaultDcb();

}  // namespace net
