/*
 * Tells network port names from local ones and splits them into scheme, host and port.
 * ParseNetAddress works from left to right and stops at the first part that does not fit, leaving
 * through Malformed, which words the message. The checks are on form alone: no name is resolved
 * and no connection made.
 */
#include "link/net_address.h"

#include <algorithm>
#include <cctype>

namespace zorvane {

namespace {

bool LowerEquals(const std::string& text, const char* lower) {
    // Folds only a copy of text; lower must already be in lower case, or nothing matches.
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded == lower;
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Host names, IPv4 addresses and the like: letters, digits, '-', '.', '_'.
bool IsHostName(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), IsNameChar);
}

// The text inside brackets: hex digits, ':' and '.' (an embedded IPv4 address), at least two
// colons; a zone after '%'. The resolver checks the rest when connecting.
bool IsIpv6Text(const std::string& text) {
    const std::string address = text.substr(0, text.find('%'));
    // Without '%' the zone becomes "x", which passes IsHostName; an empty zone, as in "fe80::1%",
    // fails.
    const std::string zone =
        text.find('%') == std::string::npos ? "x" : text.substr(text.find('%') + 1);
    const bool chars = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    return chars && std::count(address.begin(), address.end(), ':') >= 2 && IsHostName(zone);
}

// Returns the empty result itself, so callers can refuse in one statement, with or without an
// error string.
std::optional<NetAddress> Malformed(std::string* error, const std::string& name,
                                    const std::string& what) {
    if (error) {
        *error = name + ": " + what + "; expected " + NET_ADDRESS_FORMS + ".";
    }
    return std::nullopt;
}

}  // namespace

bool IsNetworkPortName(const std::string& name) {
    return name.find("://") != std::string::npos;
}

std::optional<NetAddress> ParseNetAddress(const std::string& name, std::string* error) {
    const size_t separator = name.find("://");
    if (separator == std::string::npos) {
        return Malformed(error, name, "not a network address");
    }
    NetAddress address;
    const std::string scheme = name.substr(0, separator);
    if (LowerEquals(scheme, "rfc2217")) {
        address.scheme = NetScheme::Rfc2217;
    } else if (LowerEquals(scheme, "socket")) {
        address.scheme = NetScheme::Socket;
    } else {
        return Malformed(error, name, "unknown scheme '" + scheme + "'");
    }

    const std::string rest = name.substr(separator + 3);
    size_t portStart;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            return Malformed(error, name, "no ']' after the IPv6 address");
        }
        // For "[::1]:4000" close is 4, so the host is the 3 characters "::1" and the port starts
        // at index 6.
        address.host = rest.substr(1, close - 1);
        if (!IsIpv6Text(address.host)) {
            return Malformed(error, name, "'" + address.host + "' is not an IPv6 address");
        }
        // The size test comes first, so that a name ending in ']' is not read past its end.
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            return Malformed(error, name, "no port");
        }
        portStart = close + 2;
    } else {
        const size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            return Malformed(error, name, "no port");
        }
        // Without brackets a second colon leaves unclear where the host ends, so "::1:4000" is
        // refused rather than guessed at.
        if (rest.find(':', colon + 1) != std::string::npos) {
            return Malformed(error, name, "an IPv6 address needs brackets, as in [::1]");
        }
        address.host = rest.substr(0, colon);
        if (address.host.empty()) {
            return Malformed(error, name, "no host");
        }
        if (!IsHostName(address.host)) {
            return Malformed(error, name, "'" + address.host + "' is not a host name or address");
        }
        portStart = colon + 1;
    }

    const std::string port = rest.substr(portStart);
    // Must precede the digit test, which an empty string would pass, leaving std::stoul to throw.
    if (port.empty()) {
        return Malformed(error, name, "no port");
    }
    // Five digits at most keep std::stoul within range; leading zeros count, so "00080" gives 80
    // but "000080" is refused.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return Malformed(error, name, "the port '" + port + "' is not a number from 1 to 65535");
    }
    const unsigned long number = std::stoul(port);
    // Checked before narrowing to 16 bits, where 65536 would turn into 0.
    if (number < 1 || number > 65535) {
        return Malformed(error, name, "the port " + port + " is not from 1 to 65535");
    }
    address.port = static_cast<uint16_t>(number);
    return address;
}

}  // namespace zorvane
