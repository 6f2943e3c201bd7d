#include "cli/mqtt_options.h"

#include "text/environment.h"

namespace zorvane::cli {

CLI::Option* AddMqttOptions(CLI::App& command, MqttCommandLine& given, const std::string& urlHelp,
                            const std::string& topicHelp) {
    CLI::Option* url = command.add_option("--mqtt", given.url, urlHelp)->type_name("URL");
    command.add_option("--mqtt-topic", given.topic, topicHelp)->needs(url);
    command
        .add_option("--mqtt-user", given.user,
                    "The broker user; its password from the "
                    "environment variable " +
                        std::string(MQTT_PASSWORD_VARIABLE) + " or --mqtt-password-file")
        ->needs(url);
    command
        .add_option("--mqtt-password-file", given.passwordFile,
                    "Read the broker password from the first line of FILE")
        ->type_name("FILE")
        ->needs(url);
    command
        .add_option("--mqtt-ca", given.caFile,
                    "mqtts: check the broker's certificate against the CAs in FILE (default: the "
                    "system's)")
        ->type_name("FILE")
        ->needs(url);
    command.add_option("--mqtt-cert", given.certFile, "mqtts: this client's certificate")
        ->type_name("FILE")
        ->needs(url);
    command.add_option("--mqtt-key", given.keyFile, "mqtts: the key of --mqtt-cert")
        ->type_name("FILE")
        ->needs(url);
    return url;
}

std::optional<std::string> TakeMqttPassword() {
    return TakeEnvironmentVariable(MQTT_PASSWORD_VARIABLE);
}

std::string MqttConnectionText(const MqttConnectionEvent& event) {
    switch (event.state) {
        case MqttConnection::Connected:
            return "MQTT: connected";
        case MqttConnection::Refused:
            return "MQTT: refused: " + event.reason;
        case MqttConnection::Connecting:
            break;
    }
    return event.reason.empty() ? "MQTT: connecting" : "MQTT: connecting (" + event.reason + ")";
}

}  // namespace zorvane::cli
