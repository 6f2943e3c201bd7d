// zorvane-cli: check, inspect, pack and write controller images from the command line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "cli/command.h"
#include "text/console.h"
#include "writer/exit_codes.h"
#include "zorvane_version.h"

using namespace zorvane::cli;

// Whatever the standard library throws (no memory, a thread that cannot start) is a failure of
// the command line itself; catching it also unwinds the stack, so temporary folders go too.
int main(int argc, char** argv) try {
    CLI::App app{"Writes program and firmware images into a controller's flash over a serial line.",
                 "zorvane-cli"};
    app.set_version_flag("--version", ZORVANE_VERSION_STRING, "Print the version and exit");
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 success, 1 usage error, 2 invalid image, 3 file error, 4 port cannot be "
        "opened, 5 write failed, 6 internal failure (a pipe, process or temporary folder could "
        "not be made), 7 doctor found something in the way of a first write.");
    const Command commands[] = {
        AddCheckCommand(app),   AddFramesCommand(app),  AddPackCommand(app),
        AddWriteCommand(app),   AddStationCommand(app), AddLineCommand(app),
        AddRecordsCommand(app), AddPortsCommand(app),   AddDoctorCommand(app),
        AddServiceCommand(app), AddReleaseCommand(app), AddArchiveCommand(app)};

    std::vector<std::string> args = zorvane::Utf8Arguments(argc, argv);
    args.erase(args.begin());  // CLI11 takes the arguments without the program name, last first
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? zorvane::EXIT_OK : zorvane::EXIT_USAGE;
    }
    for (const Command& command : commands) {
        if (command.app->parsed()) {
            return command.run();
        }
    }
    return zorvane::EXIT_USAGE;  // require_subcommand(1) leaves no way here
} catch (const std::exception& e) {
    std::fprintf(stderr, "zorvane-cli: %s\n", e.what());
    return zorvane::EXIT_INTERNAL;
}
