#pragma once
// Where the board is served (station --web ADDRESS), and which Host headers name it. The board
// answers only requests addressed to it by a name that cannot be an attacker's: a page elsewhere
// that points its own DNS name at this machine (DNS rebinding) gets nothing.

#include <cstdint>
#include <string>

namespace zorvane {

struct WebAddress {
    std::string host;   // an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;  // 0: any free port, the system picks one
};

// One or more ASCII digits and nothing else: a number as the board reads ports and lengths.
bool AllDigits(const std::string& text);

// The forms --web takes, for messages.
constexpr const char* WEB_ADDRESS_FORMS = "PORT, IPv4:PORT or [IPv6]:PORT";

// "8080" is 127.0.0.1:8080; "0.0.0.0:8080", "192.168.7.2:8080", "[::1]:8080", "[::]:8080" and
// "localhost:8080" (127.0.0.1) name the address too. PORT is 0 to 65535. A host name other than
// localhost is refused: the board is served on an address, never on what a name resolves to.
// On failure error says what is wrong and shows the expected forms.
bool ParseWebAddress(const std::string& text, WebAddress& address, std::string& error);

// "127.0.0.1:8080", "[::1]:8080".
std::string FormatWebAddress(const WebAddress& address);

// 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(const std::string& host);

// Whether a request's Host header names the board served at `served` (its real port) on the
// machine called machineName:
// - served on loopback: localhost, 127.0.0.1 or [::1], or the served address itself;
// - served elsewhere: any IP address, localhost, or the machine's own name (any case);
// each with the served port (no port only when that is 80). Nothing else: no other name, no
// missing Host.
bool IsBoardHost(const std::string& hostHeader, const WebAddress& served,
                 const std::string& machineName);

}  // namespace zorvane
