/*
 * Adds the --port option and checks network addresses during parsing, before a command can act on
 * them.
 */
#include "cli/command.h"
#include "link/net_address.h"

namespace zorvane::cli {

CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description) {
    const CLI::Validator networkAddress(
        [](std::string& name) {
            std::string error;
            // CLI11 takes an empty string as valid and other text as the error; local names pass
            // unchecked.
            return !IsNetworkPortName(name) || ParseNetAddress(name, &error) ? std::string()
                                                                             : error;
        },
        "");
    return command.add_option("--port", ports, description)->check(networkAddress);
}

}  // namespace zorvane::cli
