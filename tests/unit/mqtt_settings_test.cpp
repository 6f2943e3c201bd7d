// The station's --mqtt options: the broker's URL, the topic prefix, and the settings made from
// them, the password's sources included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mqtt/mqtt_settings.h"
#include "support/test_files.h"

using namespace zorvane;

TEST(MqttUrl, FormsAcceptedAndRefused) {
    const struct {
        const char* text;
        bool tls;
        const char* host;  // null: refused
        uint16_t port;
        const char* why;  // part of the message when refused
    } cases[] = {
        {"mqtt://broker.plant.local", false, "broker.plant.local", 1883, nullptr},
        {"mqtt://10.0.0.5:1884", false, "10.0.0.5", 1884, nullptr},
        {"mqtts://broker", true, "broker", 8883, nullptr},
        {"MQTTS://broker:443", true, "broker", 443, nullptr},
        {"mqtt://[::1]", false, "::1", 1883, nullptr},
        {"mqtts://[fd00::17]:9883", true, "fd00::17", 9883, nullptr},
        {"mqtt://h:65535", false, "h", 65535, nullptr},
        {"broker:1883", false, nullptr, 0, "not a URL"},
        {"tcp://broker", false, nullptr, 0, "unknown scheme"},
        {"mqtt://", false, nullptr, 0, "no host"},
        {"mqtt://:1883", false, nullptr, 0, "no host"},
        {"mqtt://broker:", false, nullptr, 0, "no port"},
        {"mqtt://broker:0", false, nullptr, 0, "not from 1 to 65535"},
        {"mqtt://broker:65536", false, nullptr, 0, "not from 1 to 65535"},
        {"mqtt://broker:18x3", false, nullptr, 0, "not a number"},
        {"mqtt://::1:1883", false, nullptr, 0, "needs brackets"},
        {"mqtt://[::1", false, nullptr, 0, "no ']'"},
        {"mqtt://[broker]:1883", false, nullptr, 0, "not an IPv6 address"},
        {"mqtt://[::1]1883", false, nullptr, 0, "after the address"},
        {"mqtt://st1:secret@broker", false, nullptr, 0, "not taken in the URL"},
        {"mqtt://broker/plant", false, nullptr, 0, "no path"},
        {"mqtt://bro ker", false, nullptr, 0, "not a host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MqttAddress address;
        std::string error;
        const bool ok = ParseMqttUrl(c.text, address, error);
        ASSERT_EQ(ok, c.host != nullptr) << error;
        if (ok) {
            EXPECT_EQ(address.tls, c.tls);
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        } else {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        }
    }
    EXPECT_EQ(FormatMqttUrl({true, "fd00::17", 9883}), "mqtts://[fd00::17]:9883");
    EXPECT_EQ(FormatMqttUrl({false, "broker", 1883}), "mqtt://broker:1883");
}

TEST(MqttTopic, PrefixesAcceptedAndRefused) {
    const struct {
        std::string prefix;
        const char* why;  // null: accepted
    } cases[] = {
        {"zorvane/station-4", nullptr},
        {"plant/line 2/st1", nullptr},
        {"p", nullptr},
        {"werk/straße/ü", nullptr},
        {"", "empty"},
        {"plant/+/st1", "wildcard"},
        {"plant/#", "wildcard"},
        {"plant#1", "wildcard"},
        {"/plant/st1", "either end"},
        {"plant/st1/", "either end"},
        {"/", "either end"},
        {"plant//st1", "empty level"},
        {"$SYS/st1", "broker's own"},
        {std::string("plant/\0x", 8), "control character (U+0000"},
        {"plant/\x01st1", "control character (U+0001 at byte 7)"},
        {"plant/st1\x1b[2J", "control character (U+001B"},
        {"plant/st\x7f", "control character (U+007F"},
        {"plant/st\xc2\x9b", "control character (U+009B"},
        {"plant/\xffst1", "not valid UTF-8"},
        {"plant/\xc0\xafst1", "not valid UTF-8"},   // '/' spelt in two bytes
        {"plant/\xed\xa0\x80", "not valid UTF-8"},  // a UTF-16 surrogate
        {"plant/st\xc3", "not valid UTF-8"},
        {"plant/\xef\xbf\xbe", "non-character (U+FFFE"},
        {std::string(201, 'a'), "longer than 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::string error;
        EXPECT_EQ(CheckTopicPrefix(c.prefix, error), c.why == nullptr) << error;
        if (c.why != nullptr) {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            // Shown escaped: nothing that steers a terminal reaches it.
            EXPECT_EQ(std::count_if(error.begin(), error.end(),
                                    [](unsigned char b) { return b < 0x20 || b == 0x7F; }),
                      0)
                << error;
        }
    }
    EXPECT_EQ(DefaultTopicPrefix("station-4"), "zorvane/default/station/station-4");
    EXPECT_EQ(DefaultTopicPrefix("a/b+c#d"), "zorvane/default/station/a_b_c_d");
    EXPECT_EQ(DefaultTopicPrefix(""), "zorvane/default/station/station");
    // The broker user is the station's name, the one the ACL's %u gives its topics by; the
    // line is one level of its own.
    EXPECT_EQ(DefaultTopicPrefix("pc-9", "/r/a.jsonl", "line3", "station2"),
              "zorvane/line3/station/station2");
    EXPECT_EQ(DefaultTopicPrefix("pc-9", "", "hall/2", "st+1"), "zorvane/hall_2/station/st_1");
    // A user name stays as the broker knows it, where a level can hold it.
    EXPECT_EQ(DefaultTopicPrefix("pc-9", "/r/a.jsonl", "hall 2", "st2@plant.example"),
              "zorvane/hall 2/station/st2@plant.example");
    std::string error;
    EXPECT_TRUE(CheckTopicPrefix(DefaultTopicPrefix("odd/+#name\x01"), error)) << error;
    EXPECT_TRUE(CheckTopicPrefix(DefaultTopicPrefix("h", "", "l#\x01", "$u/"), error)) << error;
}

class MqttOptions : public TempDirTest {};

TEST_F(MqttOptions, EachStationOnAPcHasItsOwnClientIdAndDefaultPrefixForGood) {
    // The key is the report's full path: spelt otherwise, it is the same station.
    std::filesystem::create_directories(Path("a"));
    const std::string key = StationKey(Path("a/records.jsonl"));
    EXPECT_EQ(key, StationKey(Path("a/../a/./records.jsonl")));
    {
        // Relative to the current folder (on Windows the temporary folder may be on another
        // drive than the current one, so the test moves there).
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(Path(""));
        EXPECT_EQ(key, StationKey("a/records.jsonl"));
        std::filesystem::current_path(before);
    }
    const std::string other = StationKey(Path("b/records.jsonl"));
    EXPECT_NE(key, other);

    const std::string prefix = DefaultTopicPrefix("pc-4", key);
    EXPECT_EQ(prefix.rfind("zorvane/default/station/pc-4-", 0), 0u) << prefix;
    EXPECT_EQ(prefix.size(), std::string("zorvane/default/station/pc-4-").size() + 8) << prefix;
    EXPECT_EQ(prefix, DefaultTopicPrefix("pc-4", key));  // a restart
    EXPECT_NE(prefix, DefaultTopicPrefix("pc-4", other));
    std::string error;
    EXPECT_TRUE(CheckTopicPrefix(prefix, error)) << error;

    const std::string id = StationClientId("pc-4", key);
    EXPECT_EQ(id.rfind("zorvane:pc-4:", 0), 0u) << id;
    EXPECT_EQ(id, StationClientId("pc-4", key));
    EXPECT_NE(id, StationClientId("pc-4", other));
    EXPECT_NE(id, StationClientId("pc-5", key));
    EXPECT_EQ(StationClientId("pc\x01/+#\xc3\xa9", key).find_first_of("\x01/+#\xc3"),
              std::string::npos);
}

namespace {

MqttCommandLine Given(std::string url, std::string topic = "", std::string user = "",
                      std::string passwordFile = "", std::string ca = "", std::string cert = "",
                      std::string key = "") {
    MqttCommandLine given;
    given.url = std::move(url);
    given.topic = std::move(topic);
    given.user = std::move(user);
    given.passwordFile = std::move(passwordFile);
    given.caFile = std::move(ca);
    given.certFile = std::move(cert);
    given.keyFile = std::move(key);
    return given;
}

MqttCommandLine OnLine(MqttCommandLine given, std::string line) {
    given.line = std::move(line);
    return given;
}

}  // namespace

TEST_F(MqttOptions, SettingsFromTheOptionsAndThePasswordSources) {
    const std::string passwordFile = Path("password");
    {
        std::ofstream out(passwordFile, std::ios::binary);
        out << "file-secret\r\nsecond line\n";
    }
    const std::optional<std::string> environment = "env-secret";
    // A service's password credential left unset: one empty line.
    const std::string emptyFile = Write("empty-password", {'\n'});
    const std::string ca = Write("ca.pem", {'c'});
    const std::string cert = Write("c.pem", {'c'});
    const std::string key = Write("k.pem", {'k'});
    struct Case {
        const char* name;
        MqttCommandLine given;
        std::optional<std::string> environment;
        const char* why;  // null: accepted
        std::optional<std::string> password;
        std::string prefix;
    };
    const Case cases[] = {
        {"plain, default prefix", Given("mqtt://b"), environment, nullptr, std::nullopt,
         "zorvane/default/station/st-4"},
        {"a line, and the user names the station", OnLine(Given("mqtt://b", "", "st1"), "line3"),
         environment, nullptr, "env-secret", "zorvane/line3/station/st1"},
        {"a line and a whole prefix", OnLine(Given("mqtt://b", "plant/st1"), "line3"), environment,
         "not both", std::nullopt, ""},
        {"user, password from the environment", Given("mqtt://b", "plant/st1", "st1"), environment,
         nullptr, "env-secret", "plant/st1"},
        {"user, the file's first line over the environment",
         Given("mqtt://b", "", "st1", passwordFile), environment, nullptr, "file-secret",
         "zorvane/default/station/st1"},
        {"user without any password", Given("mqtt://b", "", "st1"), std::nullopt, nullptr,
         std::nullopt, "zorvane/default/station/st1"},
        {"an empty password file is no password, the environment's neither",
         Given("mqtt://b", "", "st1", emptyFile), environment, nullptr, std::nullopt,
         "zorvane/default/station/st1"},
        {"an empty password file needs no user", Given("mqtt://b", "", "", emptyFile), std::nullopt,
         nullptr, std::nullopt, "zorvane/default/station/st-4"},
        {"TLS files", Given("mqtts://b", "", "", "", ca, cert, key), std::nullopt, nullptr,
         std::nullopt, "zorvane/default/station/st-4"},
        {"missing CA file", Given("mqtts://b", "", "", "", Path("none.pem")), std::nullopt,
         "--mqtt-ca ", std::nullopt, ""},
        {"CA file a folder", Given("mqtts://b", "", "", "", Path("")), std::nullopt, "--mqtt-ca ",
         std::nullopt, ""},
        {"missing certificate", Given("mqtts://b", "", "", "", ca, Path("none.pem"), key),
         std::nullopt, "--mqtt-cert ", std::nullopt, ""},
        {"missing key", Given("mqtts://b", "", "", "", ca, cert, Path("none.key")), std::nullopt,
         "--mqtt-key ", std::nullopt, ""},
        {"password file a folder", Given("mqtt://b", "", "st1", Path("")), std::nullopt,
         "MQTT password file", std::nullopt, ""},
        {"bad URL", Given("mqtt//b"), environment, "not a URL", std::nullopt, ""},
        {"bad prefix", Given("mqtt://b", "plant/#"), environment, "wildcard", std::nullopt, ""},
        {"CA for mqtt://", Given("mqtt://b", "", "", "", "ca.pem"), std::nullopt, "mqtts://",
         std::nullopt, ""},
        {"certificate without key", Given("mqtts://b", "", "", "", "", "c.pem"), std::nullopt,
         "go together", std::nullopt, ""},
        {"key without certificate", Given("mqtts://b", "", "", "", "", "", "k.pem"), std::nullopt,
         "go together", std::nullopt, ""},
        {"password file without user", Given("mqtt://b", "", "", passwordFile), std::nullopt,
         "needs --mqtt-user", std::nullopt, ""},
        {"missing password file", Given("mqtt://b", "", "st1", Path("none")), environment,
         "Cannot read the MQTT password file", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttSettings settings;
        std::string prefix;
        std::string error;
        std::vector<std::string> warnings;
        const bool ok =
            MakeMqttSettings(c.given, c.environment, "st-4", "", settings, prefix, error, warnings);
        ASSERT_EQ(ok, c.why == nullptr) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            // The file is named.
            for (const std::string& file :
                 {c.given.caFile, c.given.certFile, c.given.keyFile, c.given.passwordFile}) {
                if (file.find(dir_.string()) == 0 && !std::filesystem::is_regular_file(file)) {
                    EXPECT_NE(error.find(file), std::string::npos) << error;
                }
            }
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(settings.clientId, StationClientId("st-4", ""));
        EXPECT_EQ(settings.user, c.given.user);
        EXPECT_EQ(settings.password, c.password);
        EXPECT_EQ(settings.caFile, c.given.caFile);
        EXPECT_EQ(settings.certFile, c.given.certFile);
        EXPECT_EQ(settings.keyFile, c.given.keyFile);
    }
}

TEST_F(MqttOptions, APasswordFileOthersMayReadIsWarnedOf) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows keeps who may read a file in its ACL, which the station does not judge";
#endif
    const std::string file = Write("password", {'p', 'w', '\n'});
    for (const auto mode :
         {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
              std::filesystem::perms::group_read | std::filesystem::perms::others_read}) {
        std::filesystem::permissions(file, mode);
        MqttSettings settings;
        std::string prefix, error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(MakeMqttSettings(Given("mqtt://b", "", "st1", file), std::nullopt, "st-4", "",
                                     settings, prefix, error, warnings))
            << error;
        EXPECT_EQ(settings.password, "pw");
        if ((mode & std::filesystem::perms::others_read) == std::filesystem::perms::none) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(file), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("other users may read"), std::string::npos) << warnings[0];
        }
    }
}
