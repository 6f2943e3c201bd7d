// --web ADDRESS and the Host headers that the board answers.
#include <gtest/gtest.h>

#include "board/web_address.h"

namespace zorvane {
namespace {

// One row of the parser's table. ok decides which half is looked at: host and port for an accepted
// text, errorPart for a refused one. The other half is filler, "" or 0.
struct AddressCase {
    const char* text;
    bool ok;
    const char* host;  // when ok
    uint16_t port;
    const char* errorPart;  // when not ok: a part of the message
};

const AddressCase ADDRESS_CASES[] = {
    {"8080", true, "127.0.0.1", 8080, ""},
    {"0", true, "127.0.0.1", 0, ""},
    {"65535", true, "127.0.0.1", 65535, ""},
    {"0.0.0.0:8080", true, "0.0.0.0", 8080, ""},
    {"192.168.7.2:80", true, "192.168.7.2", 80, ""},
    {"localhost:9000", true, "127.0.0.1", 9000, ""},
    {"LocalHost:9000", true, "127.0.0.1", 9000, ""},
    {"[::1]:8080", true, "::1", 8080, ""},
    {"[::]:8080", true, "::", 8080, ""},
    {"[fd00::7:1]:8080", true, "fd00::7:1", 8080, ""},
    {"[::ffff:10.0.0.1]:8080", true, "::ffff:10.0.0.1", 8080, ""},
    {"[1:2:3:4:5:6:7:8]:1", true, "1:2:3:4:5:6:7:8", 1, ""},
    {"", false, "", 0, "--web is empty"},
    {"65536", false, "", 0, "not a number from 0 to 65535"},
    {"0.0.0.0", false, "", 0, "no port"},
    {"0.0.0.0:", false, "", 0, "not a number"},
    {"0.0.0.0:http", false, "", 0, "not a number"},
    {"0.0.0.0:-1", false, "", 0, "not a number"},
    {"256.0.0.1:80", false, "", 0, "not an IPv4 address"},
    {"1.2.3:80", false, "", 0, "not an IPv4 address"},
    {"1.2.3.4.5:80", false, "", 0, "not an IPv4 address"},
    {"127.0.0.010:80", false, "", 0, "not an IPv4 address"},
    {"plc-gw:8080", false, "", 0, "a name is not served"},
    {"::1:8080", false, "", 0, "needs brackets"},
    {"[::1]", false, "", 0, "no port"},
    {"[::1:8080", false, "", 0, "no ']'"},
    {"[1:2:3:4:5:6:7:8:9]:80", false, "", 0, "not an IPv6 address"},
    {"[1::2::3]:80", false, "", 0, "not an IPv6 address"},
    {"[:::]:80", false, "", 0, "not an IPv6 address"},
    {"[12345::]:80", false, "", 0, "not an IPv6 address"},
    {"[fe80::1%eth0]:80", false, "", 0, "not an IPv6 address"},
};

TEST(WebAddress, ParsesTheFormsOfWeb) {
    for (const AddressCase& c : ADDRESS_CASES) {
        WebAddress address;
        std::string error;
        const bool ok = ParseWebAddress(c.text, address, error);
        ASSERT_EQ(ok, c.ok) << c.text << ": " << error;
        if (ok) {
            EXPECT_EQ(address.host, c.host) << c.text;
            EXPECT_EQ(address.port, c.port) << c.text;
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << ": " << error;
            EXPECT_NE(error.find(WEB_ADDRESS_FORMS), std::string::npos) << error;
        }
    }
}

// The brackets return on the way out: without them ::1 and port 80 would run together as ::1:80,
// which is itself a valid address.
TEST(WebAddress, FormatsWithBracketsForIpv6) {
    EXPECT_EQ(FormatWebAddress({"127.0.0.1", 8080}), "127.0.0.1:8080");
    EXPECT_EQ(FormatWebAddress({"::1", 80}), "[::1]:80");
}

struct HostCase {
    const char* served;  // host:port as --web takes it
    const char* header;
    bool allowed;
};

// The machine calls itself "Line3-Station2".
const HostCase HOST_CASES[] = {
    // On loopback: the loopback names only.
    {"127.0.0.1:8080", "127.0.0.1:8080", true},
    {"127.0.0.1:8080", "localhost:8080", true},
    {"127.0.0.1:8080", "LOCALHOST:8080", true},
    {"127.0.0.1:8080", "[::1]:8080", true},
    {"127.0.0.1:8080", "[0:0:0:0:0:0:0:1]:8080", true},
    {"127.0.0.1:8080", "evil.example:8080", false},
    {"127.0.0.1:8080", "localhost.evil.example:8080", false},
    {"127.0.0.1:8080", "line3-station2:8080", false},
    {"127.0.0.1:8080", "192.168.7.2:8080", false},
    {"127.0.0.1:8080", "[fd00::7]:8080", false},
    {"127.0.0.1:8080", "localhost:8081", false},
    {"127.0.0.1:8080", "localhost", false},
    {"127.0.0.1:8080", "localhost:", false},
    {"127.0.0.1:8080", "localhost:08080x", false},
    {"127.0.0.1:8080", "", false},
    {"127.0.0.1:80", "localhost", true},
    {"127.0.0.1:80", "localhost:80", true},
    {"[::1]:8080", "[::1]:8080", true},
    {"[::1]:8080", "localhost:8080", true},
    {"[::1]:8080", "[::2]:8080", false},
    // Elsewhere: any address, localhost, the machine's own name.
    {"0.0.0.0:8080", "192.168.7.2:8080", true},
    {"0.0.0.0:8080", "[fd00::7]:8080", true},
    {"0.0.0.0:8080", "localhost:8080", true},
    {"0.0.0.0:8080", "line3-station2:8080", true},
    {"0.0.0.0:8080", "LINE3-STATION2:8080", true},
    {"0.0.0.0:8080", "line3-station2.evil.example:8080", false},
    {"0.0.0.0:8080", "evil.example:8080", false},
    {"0.0.0.0:8080", "192.168.7.2:9090", false},
    {"0.0.0.0:8080", "[fd00::7:8080", false},
    {"0.0.0.0:8080", "[fd00::7]x8080", false},
    {"0.0.0.0:8080", "1.2.3:8080", false},
    {"192.168.7.2:8080", "192.168.7.2:8080", true},
    {"[::]:8080", "[::1]:8080", true},
};

TEST(WebAddress, AnswersOnlyHostsThatNameTheBoard) {
    for (const HostCase& c : HOST_CASES) {
        WebAddress served;
        std::string error;
        // The rows depend on the parser too, so a served text that does not parse ends the test
        // before a half-filled address is judged.
        ASSERT_TRUE(ParseWebAddress(c.served, served, error)) << error;
        // The name is handed over in mixed case while the rows spell it all lower and all upper,
        // so the comparison has to ignore case.
        EXPECT_EQ(IsBoardHost(c.header, served, "Line3-Station2"), c.allowed)
            << "served on " << c.served << ", Host: " << c.header;
    }
}

// An empty machine name must not match an empty host: in :8080 nothing stands before the colon,
// and a plain comparison with "" would accept it.
TEST(WebAddress, WithoutAMachineNameNoNameButLocalhostIsTaken) {
    const WebAddress served{"0.0.0.0", 8080};
    EXPECT_FALSE(IsBoardHost(":8080", served, ""));
    EXPECT_TRUE(IsBoardHost("localhost:8080", served, ""));
}

}  // namespace
}  // namespace zorvane
