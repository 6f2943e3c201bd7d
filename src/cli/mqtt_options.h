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

// Registers the options on command; topicHelp describes --mqtt-topic for it.
CLI::Option* AddMqttOptions(CLI::App& command, MqttCommandLine& given,
                            const std::string& topicHelp);

// ZORVANE_MQTT_PASSWORD, when set.
std::optional<std::string> MqttPasswordFromEnvironment();

// "MQTT: connected", "MQTT: connecting (Connection refused)", "MQTT: refused: not authorised".
std::string MqttConnectionText(const MqttConnectionEvent& event);

}  // namespace zorvane::cli
