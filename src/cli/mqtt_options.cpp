/*
 * Registers the broker options and turns their parsed values into settings that a client can be
 * created from. MakeClientSettings takes the password out of the environment, has the settings
 * built, checks them against this build, and only then prints warnings and protects the process. A
 * failure at either step leaves one message on stderr and returns false.
 */
#include "cli/mqtt_options.h"

#include <cstdio>

#include "text/process_secret.h"
#include "mqtt/mqtt_tls.h"
#include "records/host_name.h"
#include "text/environment.h"

namespace zorvane::cli {

CLI::Option* AddMqttOptions(CLI::App& command, MqttCommandLine& given, const std::string& urlHelp,
                            const std::string& topicHelp) {
    // Each option below needs this one, so --mqtt-user without --mqtt, for example, is refused by
    // the parser.
    CLI::Option* url = command.add_option("--mqtt", given.url, urlHelp)->type_name("URL");
    command.add_option("--mqtt-topic", given.topic, topicHelp)->type_name("PREFIX")->needs(url);
    command.add_option("--mqtt-user", given.user, "The broker's user name")
        ->type_name("NAME")
        ->needs(url);
    command
        .add_option("--mqtt-password-file", given.passwordFile,
                    "The password is the first line of FILE, none when it is empty (or " +
                        std::string(MQTT_PASSWORD_VARIABLE) +
                        " in the environment; never on the command line)")
        ->type_name("FILE")
        ->needs(url);
    command
        .add_option("--mqtt-ca", given.caFile,
                    "mqtts: check the broker's certificate against the CAs in FILE (default: the "
                    "system's; on Windows its certificate store)")
        ->type_name("FILE")
        ->needs(url);
    command
        .add_option("--mqtt-cert", given.certFile,
                    "mqtts: this client's own certificate, with --mqtt-key")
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

bool CheckMqttBuild(const MqttSettings& settings, std::string& error) {
    if (settings.address.tls && !MqttTlsAvailable()) {
        error =
            "mqtts:// is not available in this build of zorvane-cli: it has no MQTT client "
            "with TLS.";
        return false;
    }
    // An unusable TLS file is a usage error now, not a connection that fails for ever.
    return !settings.address.tls || CheckMqttTlsFiles(settings, error);
}

bool MakeClientSettings(const MqttCommandLine& given, MqttSettings& settings) {
    std::string prefix, error;
    std::vector<std::string> warnings;
    // Taken before anything can fail, so the variable is taken out of the environment even when
    // the settings are refused.
    const std::optional<std::string> password = TakeMqttPassword();
    // The build check runs only on settings that were made; both calls report through the same
    // error. The prefix is an output the call requires and is not used here.
    if (!MakeMqttSettings(given, password, HostName(), "", settings, prefix, error, warnings) ||
        !CheckMqttBuild(settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    // The password may come from the environment or be in the settings by another way, such as
    // --mqtt-password-file; either is enough to protect the process.
    if (password || settings.password) {
        ProtectProcessSecret();
    }
    return true;
}

}  // namespace zorvane::cli
