/*
 * Turns the MQTT options of the command line into the MqttSettings that a client runs with,
 * together with the topic prefix the station publishes under. MakeMqttSettings leads the way: it
 * parses the broker's URL, settles and checks the prefix, rejects options that do not fit
 * together, then reads the password and tries the TLS files. StationKey reduces a report path to
 * one stable text, whose hash keeps stations on the same host apart in the default prefix and the
 * client id. Every check reports failure by returning false with a whole sentence in error.
 * Nothing is kept between calls.
 */
#include "mqtt/mqtt_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "mqtt/file_access.h"
#include "text/code_point.h"
#include "text/file_stream.h"
#include "text/shown_text.h"
#include "text/small_file.h"
#include "text/system_error.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

// Counted in bytes, not characters, so a prefix with accented letters reaches it sooner.
constexpr size_t MAX_PREFIX = 200;
// A password file's first line is read up to this; a longer one is no password.
constexpr size_t MAX_PASSWORD = 4096;

// The cast matters: std::isalnum is undefined for a negative char, which a byte from 0x80 up is
// where char is signed.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Dotted IPv4 addresses pass as well, since digits and dots are name characters. Whether the name
// exists is left to the resolver at connection time.
bool IsHostName(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), IsNameChar);
}

bool IsIpv6Text(const std::string& text) {
    return std::count(text.begin(), text.end(), ':') >= 2 &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
}

// Its result is false in every case, so that a caller can set the message and fail in one return
// statement. The message quotes text whole.
bool Malformed(const std::string& text, const std::string& what, std::string& error) {
    error = "--mqtt " + text + ": " + what + "; expected " + MQTT_URL_FORMS + ".";
    return false;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Why text is no topic the broker takes (not UTF-8, a control character or a non-character, as
// the broker's library judges them); empty when it is fine.
std::string TopicTextProblem(const std::string& text) {
    char where[64];
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        // A length of 0 marks bytes that form no code point. It has to end the loop, because i
        // would otherwise never advance.
        const size_t length = CodePointAt(text, i, code);
        if (length == 0) {
            return "not valid UTF-8";
        }
        if (IsControlPoint(code)) {
            // Bytes are counted from 1 for the reader: a tab at the very start is reported as
            // "U+0009 at byte 1".
            std::snprintf(where, sizeof where, "no control character (U+%04X at byte %llu)",
                          static_cast<unsigned>(code), static_cast<unsigned long long>(i + 1));
            return where;
        }
        // Besides the block U+FDD0 to U+FDEF, the mask catches the last two points of every plane:
        // 0x1FFFE and 0x1FFFF both give 0xFFFE after it.
        if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
            std::snprintf(where, sizeof where, "no non-character (U+%04X at byte %llu)",
                          static_cast<unsigned>(code), static_cast<unsigned long long>(i + 1));
            return where;
        }
        i += length;
    }
    return "";
}

// FNV-1a: a station's key made short, the same on every platform and at every start.
uint64_t KeyHash(const std::string& key) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        // The product wraps modulo 2^64, as unsigned arithmetic guarantees. Without the cast,
        // bytes from 0x80 up would be sign-extended where char is signed, and the same key would
        // hash differently there.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

// Keeps the leading digits, that is the high bits, of the zero-padded 16: the value 0x1234 with 8
// digits gives "00000000". digits may be at most 16; the buffer holds those and the terminator.
std::string Hex(uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return std::string(text).substr(0, static_cast<size_t>(digits));
}

// The host name as one topic level or part of a client id: what is neither a letter, a digit
// nor '-', '.', '_' becomes '_'.
std::string HostLevel(const std::string& hostName) {
    std::string level = hostName.empty() ? "station" : hostName;
    std::replace_if(
        level.begin(), level.end(), [](char c) { return !IsNameChar(c); }, '_');
    return level;
}

// A name given for a topic level (a line, a broker user) with only what no level may hold made '_':
// '/', the wildcards and control characters. The rest stays, so that the level is the user name
// that the broker's ACL puts in for %u.
std::string GivenLevel(const std::string& name) {
    std::string level = name;
    std::replace_if(
        level.begin(), level.end(),
        [](char c) {
            // Bytes from 0x80 up are left alone, so a UTF-8 name keeps its accented letters,
            // unlike in HostLevel.
            const auto byte = static_cast<unsigned char>(c);
            return c == '/' || c == '+' || c == '#' || byte < 0x20 || byte == 0x7F;
        },
        '_');
    return level;
}

// Whether a file that the library will read later can be read now: false with a message naming
// it (the library would only say "invalid function arguments", and try forever).
bool CheckReadable(const std::string& path, const char* option, std::string& error) {
    std::string text;
    // A regular file only: a FIFO would hold the start up, a device or a huge file fill memory.
    if (const std::optional<std::string> why = ReadSmallFile(path, text)) {
        error = std::string(option) + " " + path +
                (why->front() == ':' ? ": cannot read it" + *why : ": it " + *why) + ".";
        return false;
    }
    return true;
}

// The file's first line without its line end; false with why (never its text).
bool ReadFirstLine(const std::string& path, std::string& line, std::string& error) {
    std::string text;
    if (std::optional<std::string> why = ReadSmallFile(path, text)) {
        error = "Cannot read the MQTT password file " + path +
                (why->front() == ':' ? "" : ": it ") + *why + ".";
        return false;
    }
    // Without a line end, find gives npos and substr takes the whole text.
    line = text.substr(0, text.find('\n'));
    // Measured before the '\r' is dropped, so the '\r' of a Windows line end counts towards the
    // limit.
    if (line.size() > MAX_PASSWORD) {
        error = "The first line of the MQTT password file " + path + " is too long.";
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

bool ParseMqttUrl(const std::string& text, MqttAddress& address, std::string& error) {
    const size_t separator = text.find("://");
    if (separator == std::string::npos) {
        return Malformed(text, "not a URL", error);
    }
    const std::string scheme = Lower(text.substr(0, separator));
    MqttAddress parsed;
    if (scheme == "mqtt") {
        parsed.port = MQTT_PORT;
    } else if (scheme == "mqtts") {
        parsed.tls = true;
        parsed.port = MQTTS_PORT;
    } else {
        return Malformed(text, "unknown scheme '" + scheme + "'", error);
    }
    std::string rest = text.substr(separator + 3);
    if (rest.find('@') != std::string::npos) {
        // Not shown again: what comes before '@' may be a password.
        error =
            "--mqtt: a user or password is not taken in the URL (use --mqtt-user, and "
            "ZORVANE_MQTT_PASSWORD or --mqtt-password-file); expected " +
            std::string(MQTT_URL_FORMS) + ".";
        return false;
    }
    // Even a lone trailing '/' counts as a path and is refused.
    if (rest.find_first_of("/?#") != std::string::npos) {
        return Malformed(text, "a broker's URL has no path", error);
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            return Malformed(text, "no ']' after the IPv6 address", error);
        }
        // The brackets are left out of the host, since the resolver takes the bare address. For
        // "[::1]:1884", close is 4, the host is the 3 characters from index 1, and after is
        // ":1884".
        parsed.host = rest.substr(1, close - 1);
        if (!IsIpv6Text(parsed.host)) {
            return Malformed(text, "'" + parsed.host + "' is not an IPv6 address", error);
        }
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return Malformed(text, "'" + after + "' after the address", error);
            }
            port = after.substr(1);
            if (port.empty()) {
                return Malformed(text, "no port after ':'", error);
            }
        }
    } else {
        const size_t colon = rest.find(':');
        // Two colons without brackets are ambiguous: in "fe80::1:1883" the end could be a port or
        // part of the address.
        if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
            return Malformed(text, "an IPv6 address needs brackets, as in [::1]", error);
        }
        parsed.host = rest.substr(0, colon);
        if (parsed.host.empty()) {
            return Malformed(text, "no host", error);
        }
        if (!IsHostName(parsed.host)) {
            return Malformed(text, "'" + parsed.host + "' is not a host name or address", error);
        }
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return Malformed(text, "no port after ':'", error);
            }
        }
    }
    // Empty here means that no port was written, as a bare ':' has already been refused; the
    // scheme's default then stands.
    if (!port.empty()) {
        // At most five digits reach std::stoul, so it can neither throw nor overflow. The largest,
        // 99999, is caught by the range check below, as is 0.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            return Malformed(text, "the port '" + port + "' is not a number from 1 to 65535",
                             error);
        }
        const unsigned long number = std::stoul(port);
        if (number < 1 || number > 65535) {
            return Malformed(text, "the port " + port + " is not from 1 to 65535", error);
        }
        parsed.port = static_cast<uint16_t>(number);
    }
    address = parsed;
    return true;
}

std::string FormatMqttUrl(const MqttAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return std::string(address.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + address.host +
           (v6 ? "]" : "") + ":" + std::to_string(address.port);
}

// Tells whether prefix can begin a topic that is published to. The empty case must come first,
// because the later tests call front() and back().
bool CheckTopicPrefix(const std::string& prefix, std::string& error, const char* option) {
    const auto refuse = [&](const std::string& why) {
        error = std::string(option) + " " + ShownText(prefix) + ": " + why + ".";
        return false;
    };
    if (prefix.empty()) {
        return refuse("empty");
    }
    if (prefix.size() > MAX_PREFIX) {
        return refuse("longer than " + std::to_string(MAX_PREFIX) + " bytes");
    }
    if (prefix.find_first_of("+#") != std::string::npos) {
        return refuse("no wildcard ('+' or '#') in a topic that is published to");
    }
    if (const std::string problem = TopicTextProblem(prefix); !problem.empty()) {
        return refuse(problem);
    }
    if (prefix.front() == '/' || prefix.back() == '/') {
        return refuse("no '/' at either end");
    }
    if (prefix.find("//") != std::string::npos) {
        return refuse("no empty level ('//')");
    }
    if (prefix.front() == '$') {
        return refuse("topics beginning with '$' are the broker's own");
    }
    return true;
}

// Different spellings of one report path should give one key, so the path is made absolute and its
// links and ".." are resolved. weakly_canonical does not need the file to exist yet. If it fails,
// the path is tidied as text only; if even the absolute path fails, the given text serves as it
// is.
std::string StationKey(const std::string& reportPath) {
    if (reportPath.empty()) {
        return "";
    }
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(Utf8Path(reportPath), error);
    if (error) {
        return reportPath;
    }
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return PathUtf8(error ? path.lexically_normal() : canonical);
}

// Without a user, host "press 4" on line "L2" gives "zorvane/L2/station/press_4-" and 8 hash
// digits, which keep apart two stations on one host. With a user, the level is that name alone, so
// stations that share both user and line share the prefix too.
std::string DefaultTopicPrefix(const std::string& hostName, const std::string& stationKey,
                               const std::string& line, const std::string& user) {
    std::string station = user.empty() ? HostLevel(hostName) : GivenLevel(user);
    if (user.empty() && !stationKey.empty()) {
        station += "-" + Hex(KeyHash(stationKey), 8);
    }
    return "zorvane/" + (line.empty() ? std::string(DEFAULT_LINE) : GivenLevel(line)) +
           "/station/" + station;
}

// Carries all 16 hash digits. The id must differ between stations, since an MQTT broker closes the
// older connection when a second client arrives with the same id, and the two would then keep
// displacing each other.
std::string StationClientId(const std::string& hostName, const std::string& stationKey) {
    return "zorvane:" + HostLevel(hostName) + ":" + Hex(KeyHash(stationKey), 16);
}

// An empty first line is a success without a password. On failure, password keeps its earlier
// value.
bool ReadMqttPasswordFile(const std::string& path, std::optional<std::string>& password,
                          std::string& error) {
    std::string line;
    if (!ReadFirstLine(path, line, error)) {
        return false;
    }
    password.reset();
    if (!line.empty()) {
        password = std::move(line);
    }
    return true;
}

// settings is assigned only at the very end, but prefix is set and a warning may be added before a
// later check fails, so use them only when the result is true. The last will and the keep-alive
// are not set here.
bool MakeMqttSettings(const MqttCommandLine& given,
                      const std::optional<std::string>& environmentPassword,
                      const std::string& hostName, const std::string& stationKey,
                      MqttSettings& settings, std::string& prefix, std::string& error,
                      std::vector<std::string>& warnings) {
    MqttSettings made;
    if (!ParseMqttUrl(given.url, made.address, error)) {
        return false;
    }
    if (!given.topic.empty() && !given.line.empty()) {
        error = "--mqtt-topic and --mqtt-line: give the line, or the whole prefix, not both.";
        return false;
    }
    prefix = given.topic.empty() ? DefaultTopicPrefix(hostName, stationKey, given.line, given.user)
                                 : given.topic;
    // The default prefix is checked as well: the line and user in it come from the command line
    // and may be too long or not UTF-8.
    if (!CheckTopicPrefix(prefix, error)) {
        return false;
    }
    if (!made.address.tls &&
        !(given.caFile.empty() && given.certFile.empty() && given.keyFile.empty())) {
        error = "--mqtt-ca, --mqtt-cert and --mqtt-key are for a broker reached with mqtts://.";
        return false;
    }
    // The inequality holds when exactly one of the two is given; both or neither pass.
    if (given.certFile.empty() != given.keyFile.empty()) {
        error = "--mqtt-cert and --mqtt-key go together: the client's certificate and its key.";
        return false;
    }
    std::optional<std::string> filePassword;
    if (!given.passwordFile.empty() &&
        !ReadMqttPasswordFile(given.passwordFile, filePassword, error)) {
        return false;
    }
    if (given.user.empty() && filePassword) {
        error = "--mqtt-password-file needs --mqtt-user.";
        return false;
    }
    made.user = given.user;
    // A password file takes precedence over the environment. If it was given but its first line is
    // empty, the branch below is skipped too, and the client has no password.
    if (filePassword) {
        made.password = filePassword;
        if (OthersMayRead(given.passwordFile)) {
            warnings.push_back("Warning: other users may read the MQTT password file " +
                               given.passwordFile +
                               " (make it readable by this user alone: "
                               "chmod 600).");
        }
    } else if (given.passwordFile.empty() && !given.user.empty() && environmentPassword) {
        made.password = environmentPassword;
    }
    const struct {
        const std::string& path;
        const char* option;
    } files[] = {{given.caFile, "--mqtt-ca"},
                 {given.certFile, "--mqtt-cert"},
                 {given.keyFile, "--mqtt-key"}};
    // Files that were not given are skipped. The paths are references into given, so the table
    // must not outlive this call.
    for (const auto& file : files) {
        if (!file.path.empty() && !CheckReadable(file.path, file.option, error)) {
            return false;
        }
    }
    made.caFile = given.caFile;
    made.certFile = given.certFile;
    made.keyFile = given.keyFile;
    made.clientId = StationClientId(hostName, stationKey);
    settings = std::move(made);
    return true;
}

}  // namespace zorvane
