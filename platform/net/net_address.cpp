#include "platform/net/net_address.h"

#include <charconv>

#include "settings/module_settings.h"

namespace net {

namespace {

constexpr std::string_view kRawPrefix = "tcp://";
constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr DWORD kLongestConnectTimeoutMs = 600000;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool IsNetworkName(std::string_view name) {
    return StartsWith(name, kRawPrefix) || StartsWith(name, kRfc2217Prefix);
}

std::optional<Address> ParseAddress(std::string_view name) {
    Address address{Protocol::Raw, {}, {}};
    if (StartsWith(name, kRawPrefix)) {
        name.remove_prefix(kRawPrefix.size());
    } else if (StartsWith(name, kRfc2217Prefix)) {
        address.protocol = Protocol::Rfc2217;
        name.remove_prefix(kRfc2217Prefix.size());
    } else {
        return std::nullopt;
    }
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = name.substr(0, colon);
    const std::string_view service = name.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of("[]:") != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    if (host.empty() || host.find_first_of("/ \t") != std::string_view::npos) return std::nullopt;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(service.data(), service.data() + service.size(), number);
    if (error != std::errc{} || end != service.data() + service.size() || number == 0 ||
        number > 65535 || service.size() > 5)
        return std::nullopt;
    address.host = std::string(host);
    address.service = std::to_string(number);
    return address;
}

std::string Describe(const Address& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return std::string(address.protocol == Protocol::Raw ? kRawPrefix : kRfc2217Prefix) +
           (v6 ? "[" + address.host + "]" : address.host) + ":" + address.service;
}

DWORD ConnectTimeoutMs(int portIndex) {
    const std::string text = settings::ReadSetting("ConnectTimeoutMs", portIndex).value;
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number == 0 ||
        number > kLongestConnectTimeoutMs)
        return kDefaultConnectTimeoutMs;
    return static_cast<DWORD>(number);
}

const char* FailureText(DWORD error) {
    switch (error) {
        case ERROR_HOST_UNREACHABLE:
            return "host not found or unreachable";
        case ERROR_CONNECTION_REFUSED:
            return "connection refused";
        case ERROR_TIMEOUT:
            return "no connection within the connect time-out";
        default:
            return "connect failed";
    }
}

DCB DefaultDcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return dcb;
}

}  // namespace net
