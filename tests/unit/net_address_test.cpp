// Network port names: the forms that reach a device server and the ones refused, with the reason.
#include <gtest/gtest.h>

#include "link/net_address.h"

using namespace zorvane;

TEST(NetAddress, NetworkNamesAreTheOnesWithASchemeSeparator) {
    EXPECT_TRUE(IsNetworkPortName("rfc2217://plc:4000"));
    EXPECT_TRUE(IsNetworkPortName("tcp://plc:4000"));
    EXPECT_FALSE(IsNetworkPortName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkPortName("COM2"));
    EXPECT_FALSE(IsNetworkPortName("plc:4000"));
}

TEST(NetAddress, WellFormedAddresses) {
    struct Case {
        const char* name;
        NetScheme scheme;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"rfc2217://127.0.0.1:4000", NetScheme::Rfc2217, "127.0.0.1", 4000},
        {"socket://plc-gw.example:1", NetScheme::Socket, "plc-gw.example", 1},
        {"RFC2217://Line_3:65535", NetScheme::Rfc2217, "Line_3", 65535},
        {"socket://[::1]:2217", NetScheme::Socket, "::1", 2217},
        {"rfc2217://[fe80::1%eth0]:4001", NetScheme::Rfc2217, "fe80::1%eth0", 4001},
        {"socket://[2001:db8::10.0.0.1]:80", NetScheme::Socket, "2001:db8::10.0.0.1", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto address = ParseNetAddress(c.name, &error);
        // Stops the test on a refusal, since the lines below dereference the address.
        ASSERT_TRUE(address) << error;
        EXPECT_EQ(address->scheme, c.scheme);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(error, "");
    }
}

// The port's text is checked before its value: 65536 is a number out of range, but the six digits
// of 123456 are refused as no number at all. Text after a closing bracket that is not a colon and
// port counts as no port.
TEST(NetAddress, MalformedAddressesSayWhatIsWrongAndTheExpectedForm) {
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"tcp://plc:4000", "unknown scheme 'tcp'"},
        {"://plc:4000", "unknown scheme ''"},
        {"rfc2217://plc", "no port"},
        {"rfc2217://plc:", "no port"},
        {"rfc2217://", "no port"},
        {"socket://:4000", "no host"},
        {"rfc2217://plc:0", "the port 0 is not from 1 to 65535"},
        {"rfc2217://plc:65536", "the port 65536 is not from 1 to 65535"},
        {"rfc2217://plc:123456", "the port '123456' is not a number"},
        {"rfc2217://plc:40a", "the port '40a' is not a number"},
        {"rfc2217://plc:-1", "the port '-1' is not a number"},
        {"rfc2217://plc:4000/", "the port '4000/' is not a number"},
        {"socket://::1:4000", "an IPv6 address needs brackets"},
        {"socket://[::1]", "no port"},
        {"socket://[::1]4000", "no port"},
        {"socket://[::1:4000", "no ']'"},
        {"socket://[plc]:4000", "'plc' is not an IPv6 address"},
        {"socket://pl c:4000", "'pl c' is not a host name or address"},
        {"socket://user@plc:4000", "'user@plc' is not a host name or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(ParseNetAddress(c.name, &error));
        // rfind from position 0 can only match at the start, so this is a prefix test: name,
        // colon, then reason.
        EXPECT_EQ(error.rfind(std::string(c.name) + ": " + c.reason, 0), 0u) << error;
        EXPECT_NE(error.find("expected rfc2217://HOST:PORT or socket://HOST:PORT."),
                  std::string::npos)
            << error;
    }
}
