/*
 * Checks how a port name is split into protocol, host and service, and how the connect time-out is
 * read from the environment. Valid names must survive the round trip through ParseAddress and
 * Describe. The time-out test needs TORVANE_CONNECT_TIMEOUT_MS to be unset when it starts.
 */
#include "platform/net/net_address.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_variable.h"

namespace {

// Rows with valid false fill the last three fields only for form; they are never compared.
struct AddressCase {
    const char* name;
    bool valid;
    net::Protocol protocol;
    const char* host;
    const char* service;
};

// The port must be a whole number from 1 to 65535, hence the refusals of 0, 65536 and 0502x.
// Prefixes match in lower case only.
TEST(NetAddress, ParsesBothPrefixesAndRefusesWhatNamesNothing) {
    const AddressCase cases[] = {
        {"tcp://127.0.0.1:4001", true, net::Protocol::Raw, "127.0.0.1", "4001"},
        {"rfc2217://gateway.local:2217", true, net::Protocol::Rfc2217, "gateway.local", "2217"},
        {"tcp://[::1]:502", true, net::Protocol::Raw, "::1", "502"},
        {"tcp://host:65535", true, net::Protocol::Raw, "host", "65535"},
        {"tcp://host:0", false, net::Protocol::Raw, "", ""},
        {"tcp://host:65536", false, net::Protocol::Raw, "", ""},
        {"tcp://host:0502x", false, net::Protocol::Raw, "", ""},
        {"tcp://host:", false, net::Protocol::Raw, "", ""},
        {"tcp://host", false, net::Protocol::Raw, "", ""},
        {"tcp://:502", false, net::Protocol::Raw, "", ""},
        {"tcp://::1:502", false, net::Protocol::Raw, "", ""},  // IPv6 needs brackets
        {"tcp://a/b:502", false, net::Protocol::Raw, "", ""},
        {"TCP://host:502", false, net::Protocol::Raw, "", ""},
        {"/dev/ttyUSB0", false, net::Protocol::Raw, "", ""},
    };
    for (const AddressCase& c : cases) {
        const auto address = net::ParseAddress(c.name);
        ASSERT_EQ(address.has_value(), c.valid) << c.name;
        if (!address) continue;
        EXPECT_EQ(address->protocol, c.protocol) << c.name;
        EXPECT_EQ(address->host, c.host) << c.name;
        EXPECT_EQ(address->service, c.service) << c.name;
        EXPECT_EQ(net::Describe(*address), c.name);
    }
    EXPECT_TRUE(net::IsNetworkName("tcp://host"));  // a network name, though not a valid one
    EXPECT_FALSE(net::IsNetworkName("COM1"));
}

// A bad value is neither clipped nor read in part: 600001 and 12ms both give 3000, not a limit or
// 12.
TEST(NetAddress, ConnectTimeoutFallsBackToTheDefaultOnABadValue) {
    EXPECT_EQ(net::ConnectTimeoutMs(0), net::kDefaultConnectTimeoutMs);
    const struct {
        const char* text;
        DWORD expected;
    } cases[] = {{"250", 250}, {"0", 3000}, {"-5", 3000}, {"12ms", 3000}, {"600001", 3000}};
    for (const auto& c : cases) {
        const ScopedVariable variable("TORVANE_CONNECT_TIMEOUT_MS", c.text);
        EXPECT_EQ(net::ConnectTimeoutMs(0), c.expected) << c.text;
    }
}

}  // namespace
