#pragma once
// Where and how a broker client connects: the broker's URL, the topics a station may publish
// under, and the station's --mqtt options made into connection settings. Portable: no library
// of the broker's and no system call beyond reading the password file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane {

struct MqttAddress {
    bool tls = false;  // mqtts://
    std::string host;  // a name or an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;
};

// The forms --mqtt takes, for messages.
constexpr const char* MQTT_URL_FORMS = "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
constexpr uint16_t MQTT_PORT = 1883;
constexpr uint16_t MQTTS_PORT = 8883;

// mqtt://HOST[:PORT] (1883 when left out) or mqtts://HOST[:PORT] (8883, TLS). HOST is a name,
// an IPv4 address or an IPv6 address in brackets. Nothing else: no user or password (they never
// belong on a command line), no path. On failure error says what is wrong.
bool ParseMqttUrl(const std::string& text, MqttAddress& address, std::string& error);

// "mqtt://host:1883", "mqtts://[::1]:8883".
std::string FormatMqttUrl(const MqttAddress& address);

// A prefix that topics are made under: valid UTF-8, levels of at least one character, separated
// by '/', no wildcard ('+', '#'), no control character (C0, DEL, C1: the broker and its library
// refuse them), none beginning with '$' (the broker's own), no '/' at either end, at most 200
// bytes. False with why otherwise, naming the option the prefix was given to.
bool CheckTopicPrefix(const std::string& prefix, std::string& error,
                      const char* option = "--mqtt-topic");

// What tells one station from another on a PC for good: the full path of its report (a report
// belongs to one station at a time), made absolute and free of links and "..". Empty stays empty.
std::string StationKey(const std::string& reportPath);

// The line a station is on when it is given none.
constexpr const char* DEFAULT_LINE = "default";

// "zorvane/<line>/station/<station>": the plant's scheme, where the broker's ACL gives a station
// its own topics by its user name. The station is the broker user when there is one (the name
// the ACL knows it by), otherwise "<host name>-<8 hex digits from stationKey>", so that two
// stations on one PC never share it while a restart keeps it ("<host name>" without a key). The
// line is DEFAULT_LINE when empty. In the line and the user, what a topic level cannot hold ('/',
// '+', '#', control characters) becomes '_'; in the host name, all but letters, digits, '-', '.'
// and '_'. A station with no name at all is "station".
std::string DefaultTopicPrefix(const std::string& hostName, const std::string& stationKey = "",
                               const std::string& line = "", const std::string& user = "");

// "zorvane:<host name>:<16 hex digits from stationKey>": the station's own client id at the
// broker, the same at every start (the broker's session follows it), never another station's.
std::string StationClientId(const std::string& hostName, const std::string& stationKey);

// A message the broker publishes for the client when the connection ends without a goodbye.
struct MqttWill {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = true;
};

struct MqttSettings {
    MqttAddress address;
    std::string clientId;
    std::string user;                     // empty: none
    std::optional<std::string> password;  // only with a user
    std::string caFile;    // TLS: the CAs to check the broker by; empty: the system's
    std::string certFile;  // TLS: the client's own certificate and key; empty: none
    std::string keyFile;
    std::optional<MqttWill> will;
    std::chrono::seconds keepAlive{30};
};

// The station's --mqtt options as given.
struct MqttCommandLine {
    std::string url;
    std::string topic;  // empty: DefaultTopicPrefix
    std::string line;   // the line in the default prefix; only without topic
    std::string user;
    std::string passwordFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

// A password file's first line into password; an empty first line (an empty file, or a service's
// credential left unset) is no password. False with why (never the file's text) when it cannot be
// read or its first line is too long.
bool ReadMqttPasswordFile(const std::string& path, std::optional<std::string>& password,
                          std::string& error);

// Settings and topic prefix from the options, the password from passwordFile's first line or,
// without such a file, from environmentPassword (ZORVANE_MQTT_PASSWORD). The client id comes from
// hostName and stationKey (StationClientId), the default prefix from those and the given line and
// user (DefaultTopicPrefix). False with a usage error when an option is malformed, a line is given
// with a whole prefix, TLS files are given for mqtt://, a certificate comes without its key or the
// other way round, a password without a user (an empty password file is none), or a file named
// (password, CA, certificate, key) cannot be read; no message ever holds the password. warnings
// gets what is allowed but unwise (a password file that other users may read).
bool MakeMqttSettings(const MqttCommandLine& given,
                      const std::optional<std::string>& environmentPassword,
                      const std::string& hostName, const std::string& stationKey,
                      MqttSettings& settings, std::string& prefix, std::string& error,
                      std::vector<std::string>& warnings);

}  // namespace zorvane
