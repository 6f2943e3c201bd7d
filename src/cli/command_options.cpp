/*
 * Registers options on a subcommand's parser, each with a validator attached, so a malformed value
 * ends the parse with a message and the subcommand never runs. A validator answers with an empty
 * string to accept and with the complaint to refuse. OpenRecordsFile works differently: it prints
 * its own reason and answers with a bool.
 */
#include "cli/command.h"

#include <cctype>
#include <cstdio>
#include "link/net_address.h"
#include "records/unit_label.h"

namespace zorvane::cli {

CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description) {
    // A name that is not in network form passes unexamined; for the others ParseNetAddress fills
    // error, which becomes the parser's message.
    const CLI::Validator networkAddress(
        [](std::string& name) {
            std::string error;
            return !IsNetworkPortName(name) || ParseNetAddress(name, &error) ? std::string()
                                                                             : error;
        },
        "");
    // One value a use (--port A --port B), so that the image FILE and the options may follow.
    return command.add_option("--port", ports, description)
        ->allow_extra_args(false)
        ->check(networkAddress);
}

CLI::Option* AddSha256Option(CLI::App& command, std::string& digest,
                             const std::string& description) {
    const CLI::Validator sha256(
        [](std::string& hex) {
            if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdefABCDEF") != hex.npos) {
                return std::string(
                    "--sha256 takes the 64 hex digits of a SHA-256, as sha256sum "
                    "prints them");
            }
            // The validator gets the value by reference, so lowering the digits here changes what
            // is stored: "AB12..." is kept as "ab12...".
            for (char& c : hex) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            return std::string();
        },
        "");
    // This must stay transform: check would run the same validator but drop its change to the
    // text.
    return command.add_option("--sha256", digest, description)->transform(sha256);
}

CLI::Option* AddReleasedOption(CLI::App& command, std::string& released) {
    return AddSha256Option(command, released,
                           "SHA-256 of the released image: refuse to write any other (exit 2)");
}

CLI::Option* AddUnitOption(CLI::App& command, std::optional<std::string>& unit) {
    const CLI::Validator label([](std::string& text) { return UnitLabelProblem(text); }, "");
    return command
        .add_option("--unit", unit,
                    "Label of the unit written (its serial number, say), carried by its record")
        ->check(label);
}

bool OpenRecordsFile(const std::string& path, std::unique_ptr<RecordsFile>& records) {
    // No path means no records were asked for, which counts as success and leaves records as it
    // was.
    if (path.empty()) {
        return true;
    }
    std::string message;
    records = RecordsFile::Open(path, message);
    if (!records) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    return true;
}

}  // namespace zorvane::cli
