#pragma once
// The broker options that the station and the line view share: --mqtt URL, --mqtt-topic,
// --mqtt-user, --mqtt-password-file, --mqtt-ca, --mqtt-cert, --mqtt-key. The password itself is
// never an option (every user of the machine can read a command line).

#include <CLI/CLI.hpp>

#include <string>

#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_settings.h"

namespace zorvane::cli {

// The environment variable that may hold the broker password.
constexpr const char* MQTT_PASSWORD_VARIABLE = "ZORVANE_MQTT_PASSWORD";

// Registers the options on command; urlHelp and topicHelp describe --mqtt and --mqtt-topic for
// it. Returns --mqtt.
CLI::Option* AddMqttOptions(CLI::App& command, MqttCommandLine& given, const std::string& urlHelp,
                            const std::string& topicHelp);

// ZORVANE_MQTT_PASSWORD, taken out of the environment so that no child process inherits it.
std::optional<std::string> TakeMqttPassword();

// False with why when settings ask for what this build cannot do (mqtts:// without TLS) or name a
// TLS file that cannot be used (CheckMqttTlsFiles).
bool CheckMqttBuild(const MqttSettings& settings, std::string& error);

// The settings of a client that is not a station (no station key, no prefix of its own): made
// from the options as given and the password taken out of the environment, checked against this
// build, warnings said on stderr, the process's memory kept from others once it holds a password.
// False after saying why on stderr (a usage error).
bool MakeClientSettings(const MqttCommandLine& given, MqttSettings& settings);

}  // namespace zorvane::cli
