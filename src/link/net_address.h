#pragma once
// Names of network ports: rfc2217://HOST:PORT (Telnet with the COM-PORT-OPTION) and
// socket://HOST:PORT (raw TCP), as device servers such as ser2net offer them.

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane {

enum class NetScheme { Rfc2217, Socket };

struct NetAddress {
    NetScheme scheme = NetScheme::Socket;
    std::string host;  // a name or an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;
};

// The forms a network port name takes, for messages.
constexpr const char* NET_ADDRESS_FORMS = "rfc2217://HOST:PORT or socket://HOST:PORT";

// True when the name is meant as a network port (it holds "://"); anything else names a local
// device.
bool IsNetworkPortName(const std::string& name);

// Reads a network port name. HOST is a name, an IPv4 address or an IPv6 address in brackets;
// PORT is 1 to 65535. A malformed name gives nothing, and error (if given) says what is wrong
// and shows the expected forms.
std::optional<NetAddress> ParseNetAddress(const std::string& name, std::string* error = nullptr);

}  // namespace zorvane
