// The station's --mqtt options: the broker's URL, the topic prefix, and the settings made from
// them, the password's sources included.
#include <gtest/gtest.h>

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
        {std::string("plant/\0x", 8), "NUL"},
        {std::string(201, 'a'), "longer than 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::string error;
        EXPECT_EQ(CheckTopicPrefix(c.prefix, error), c.why == nullptr) << error;
        if (c.why != nullptr) {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
        }
    }
    EXPECT_EQ(DefaultTopicPrefix("station-4"), "zorvane/station-4");
    EXPECT_EQ(DefaultTopicPrefix("a/b+c#d"), "zorvane/a_b_c_d");
    EXPECT_EQ(DefaultTopicPrefix(""), "zorvane/station");
    std::string error;
    EXPECT_TRUE(CheckTopicPrefix(DefaultTopicPrefix("odd/+#name"), error)) << error;
}

class MqttOptions : public TempDirTest {};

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

}  // namespace

TEST_F(MqttOptions, SettingsFromTheOptionsAndThePasswordSources) {
    const std::string passwordFile = Path("password");
    {
        std::ofstream out(passwordFile, std::ios::binary);
        out << "file-secret\r\nsecond line\n";
    }
    const std::optional<std::string> environment = "env-secret";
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
         "zorvane/st-4"},
        {"user, password from the environment", Given("mqtt://b", "plant/st1", "st1"), environment,
         nullptr, "env-secret", "plant/st1"},
        {"user, the file's first line over the environment",
         Given("mqtt://b", "", "st1", passwordFile), environment, nullptr, "file-secret",
         "zorvane/st-4"},
        {"user without any password", Given("mqtt://b", "", "st1"), std::nullopt, nullptr,
         std::nullopt, "zorvane/st-4"},
        {"TLS files", Given("mqtts://b", "", "", "", "ca.pem", "c.pem", "k.pem"), std::nullopt,
         nullptr, std::nullopt, "zorvane/st-4"},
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
        const bool ok = MakeMqttSettings(c.given, c.environment, "st-4", settings, prefix, error);
        ASSERT_EQ(ok, c.why == nullptr) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(settings.clientId, "zorvane:" + c.prefix);
        EXPECT_EQ(settings.user, c.given.user);
        EXPECT_EQ(settings.password, c.password);
        EXPECT_EQ(settings.caFile, c.given.caFile);
        EXPECT_EQ(settings.certFile, c.given.certFile);
        EXPECT_EQ(settings.keyFile, c.given.keyFile);
    }
}
