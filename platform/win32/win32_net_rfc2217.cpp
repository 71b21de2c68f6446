// The COM-PORT-OPTION side of a network port on Windows.
#include <algorithm>

#include "platform/win32/win32_net_port.h"

bool Win32NetComm::Port::Greet() {
    // A fresh codec for each connection carries over no half-read command. A non-null `telnet`
    // also tells the other methods to use Telnet.
    telnet = std::make_unique<telnet::Codec>();
    return SendRaw(telnet::Codec::Greeting());
}

DWORD Win32NetComm::Port::SendFormat(const DCB& wanted, std::unique_lock<std::mutex>& lock) {
    const telnet::FormatCommands commands = telnet::Format(wanted);
    // Answers to an earlier format must not pass for answers to this one.
    telnet->ClearAnswers();
    if (!SendRaw(telnet::Encode(commands))) return ERROR_NETNAME_DELETED;
    return telnet::AwaitAnswers(*telnet, commands, wanted, connectTimeoutMs,
                                "Set line " + net::Describe(remote) + ": ", [&](int left) {
                                    // Waiting releases the mutex, so the reader can pull in the
                                    // answers and notify; a loss ends the wait early.
                                    received.wait_for(lock, Ms(std::min(left, 50)));
                                    return !lost;
                                });
}

DWORD Win32NetComm::Port::SendControl(DWORD function) {
    const std::uint8_t value = telnet::ControlValue(function);
    // The next exchange reconnects a lost port; the line then follows its DCB.
    if (!telnet || value == 0 || lost) return 0;
    return SendRaw(telnet::Codec::Command(telnet::kSetControl, {value})) ? 0
                                                                         : ERROR_NETNAME_DELETED;
}
