/*
 * Turns the text of --web into an address, and decides whether a request's Host header names the
 * address served. Both paths use the same strict parsers for IPv4, IPv6 and ports, which give an
 * empty optional on malformed text instead of throwing. IPv6 addresses are compared as 16 bytes,
 * so different spellings of one address match. No name is ever looked up: localhost and the
 * machine's name are compared as text.
 */
#include "board/web_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace zorvane {

namespace {

using Ipv6Bytes = std::array<uint8_t, 16>;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Dotted decimal, four parts of 0 to 255, without leading zeros (which some programs read as
// octal, so "010" would not mean what it seems to).
std::optional<std::array<uint8_t, 4>> ParseIpv4(const std::string& text) {
    std::array<uint8_t, 4> bytes{};
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The fourth part runs to the end of the text, so in "1.2.3.4.5" it is "4.5", which
        // AllDigits refuses.
        const size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string part = text.substr(start, end - start);
        // The length is checked before std::stoi, which would throw on a number too long for an
        // int.
        if (!AllDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            return std::nullopt;
        }
        const int value = std::stoi(part);
        if (value > 255) {
            return std::nullopt;
        }
        bytes[i] = static_cast<uint8_t>(value);
        start = end + 1;
    }
    return bytes;
}

// Groups of one to four hex digits separated by ':'; the last may be an IPv4 address (two groups)
// when v4Tail allows it. An empty text is no group.
bool ParseGroups(const std::string& text, bool v4Tail, std::vector<uint16_t>& groups) {
    // Either side of "::" may be empty: "::1" has no head, and "::" alone has neither head nor
    // tail.
    if (text.empty()) {
        return true;
    }
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        // Without another colon the count is still huge, and substr stops at the end of the text.
        const std::string group = text.substr(start, colon - start);
        if (colon == std::string::npos && v4Tail && group.find('.') != std::string::npos) {
            const auto v4 = ParseIpv4(group);
            if (!v4) {
                return false;
            }
            groups.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            groups.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            return true;
        }
        // A single colon at either end leaves an empty group, so "1:" is refused here. The limit
        // of four digits also keeps the value within 16 bits.
        if (group.empty() || group.size() > 4 ||
            !std::all_of(group.begin(), group.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            return false;
        }
        groups.push_back(static_cast<uint16_t>(std::stoul(group, nullptr, 16)));
        if (colon == std::string::npos) {
            return true;
        }
        start = colon + 1;
    }
}

// RFC 4291 text (no zone): eight groups, or fewer with one "::" standing for the zeros left out.
std::optional<Ipv6Bytes> ParseIpv6(const std::string& text) {
    std::vector<uint16_t> head;
    std::vector<uint16_t> tail;
    const size_t gap = text.find("::");
    if (gap == std::string::npos) {
        if (!ParseGroups(text, true, head) || head.size() != 8) {
            return std::nullopt;
        }
    } else {
        // Searching from gap + 1 finds an overlapping second "::" too, so ":::" is refused. At
        // most seven groups may be written, since "::" has to stand for at least one. The head
        // takes no IPv4 tail, as that may only end the whole address.
        if (text.find("::", gap + 1) != std::string::npos ||
            !ParseGroups(text.substr(0, gap), false, head) ||
            !ParseGroups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
            return std::nullopt;
        }
        // Pads the head with zeros up to where the tail begins: for "::1" the empty head grows to
        // seven zero groups, and the tail's one group makes eight.
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
    }
    Ipv6Bytes bytes{};
    for (size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(head[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(head[i] & 0xff);
    }
    return bytes;
}

const Ipv6Bytes IPV6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A decimal port of at most five digits, 0 to 65535.
std::optional<uint16_t> ParsePort(const std::string& text) {
    // Five digits reach 99999 at most, so std::stoul cannot overflow before the range is checked.
    if (!AllDigits(text) || text.size() > 5) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Returns false every time, so that a caller can set the message and refuse in one return
// statement.
bool Malformed(const std::string& text, const std::string& what, std::string& error) {
    error = "--web " + text + ": " + what + "; expected " + WEB_ADDRESS_FORMS + ".";
    return false;
}

}  // namespace

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

bool ParseWebAddress(const std::string& text, WebAddress& address, std::string& error) {
    if (text.empty()) {
        error = std::string("--web is empty; expected ") + WEB_ADDRESS_FORMS + ".";
        return false;
    }
    std::string host;
    std::string port;
    // Digits alone are a port, and the board then stays on loopback unless an address is given
    // explicitly.
    if (AllDigits(text)) {
        host = "127.0.0.1";
        port = text;
    } else if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            return Malformed(text, "no ']' after the IPv6 address", error);
        }
        // In "[::1]:8080" close is 4, so the host is the three characters after the bracket and
        // the port starts at index 6.
        host = text.substr(1, close - 1);
        if (!ParseIpv6(host)) {
            return Malformed(text, "'" + host + "' is not an IPv6 address", error);
        }
        if (close + 1 >= text.size() || text[close + 1] != ':') {
            return Malformed(text, "no port", error);
        }
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            return Malformed(text, "no port", error);
        }
        // A second colon means IPv6 without brackets, where the port could not be told from the
        // last group.
        if (text.find(':', colon + 1) != std::string::npos) {
            return Malformed(text, "an IPv6 address needs brackets, as in [::1]:8080", error);
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // Replaced by a fixed address rather than resolved, so the result does not depend on the
        // machine's hosts file or DNS.
        if (Lower(host) == "localhost") {
            host = "127.0.0.1";
        } else if (!ParseIpv4(host)) {
            return Malformed(text, "'" + host + "' is not an IPv4 address (a name is not served)",
                             error);
        }
    }
    const auto number = ParsePort(port);
    if (!number) {
        return Malformed(text, "the port '" + port + "' is not a number from 0 to 65535", error);
    }
    // Written only once everything has parsed, so a refused text leaves address as it was.
    address.host = host;
    address.port = *number;
    return true;
}

std::string FormatWebAddress(const WebAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

bool IsLoopbackAddress(const std::string& host) {
    if (const auto v4 = ParseIpv4(host)) {
        return (*v4)[0] == 127;
    }
    const auto v6 = ParseIpv6(host);
    return v6 && *v6 == IPV6_LOOPBACK;
}

bool IsBoardHost(const std::string& hostHeader, const WebAddress& served,
                 const std::string& machineName) {
    std::string host;
    std::optional<std::string> port;
    // Set only for a bracketed host, in which case host stays empty.
    std::optional<Ipv6Bytes> v6;
    if (!hostHeader.empty() && hostHeader.front() == '[') {
        const size_t close = hostHeader.find(']');
        if (close == std::string::npos) {
            return false;
        }
        v6 = ParseIpv6(hostHeader.substr(1, close - 1));
        if (!v6) {
            return false;
        }
        const std::string rest = hostHeader.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else {
        const size_t colon = hostHeader.find(':');
        host = Lower(hostHeader.substr(0, colon));
        if (colon != std::string::npos) {
            port = hostHeader.substr(colon + 1);
        }
    }
    // No port means 80, the default of HTTP, so a bare "localhost" is refused by a board on 8080.
    // "localhost:" has an empty port, which ParsePort refuses.
    const std::optional<uint16_t> number = port ? ParsePort(*port) : std::optional<uint16_t>(80);
    if (!number || *number != served.port) {
        return false;
    }

    const bool loopback = IsLoopbackAddress(served.host);
    if (v6) {
        // If the served host is IPv4, ParseIpv6 gives an empty optional here, which equals no
        // address; on loopback [::1] still passes.
        return !loopback || *v6 == IPV6_LOOPBACK || *v6 == ParseIpv6(served.host);
    }
    if (ParseIpv4(host)) {
        // Comparing the text is enough, because ParseIpv4 accepts just one spelling of each
        // address.
        return !loopback || host == "127.0.0.1" || host == served.host;
    }
    if (host == "localhost") {
        return true;
    }
    // An empty machineName must match nothing: the header ":8080" leaves host empty as well, and
    // the two would compare equal.
    return !loopback && !machineName.empty() && host == Lower(machineName);
}

}  // namespace zorvane
