// zorvane-cli service: install, remove and list the Windows services that run a station, and
// run one (what the Service Control Manager starts).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/command.h"
#include "service/service_settings.h"
#include "service/station_service.h"
#include "text/file_stream.h"
#include "text/small_file.h"
#include "text/utf8_path.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// One object serves all the subcommands. remove and run can share name because
// require_subcommand(1) lets just one of them through per call.
struct ServiceCommandOptions {
    ServiceInstallOptions install;
    std::string passwordFile;
    std::string name;    // remove, run
    std::string config;  // run
};

// The password alone on the file's first line (a final line end is not part of it).
bool ReadPassword(const std::string& path, std::string& password, std::string& error) {
    if (std::optional<std::string> why = ReadSmallFile(path, password)) {
        error = path + (why->front() == ':' ? "" : " ") + *why;
        return false;
    }
    password = password.substr(0, password.find_first_of("\r\n"));
    if (password.empty()) {
        error = path + ": no password on its first line";
        return false;
    }
    return true;
}

// Reads the station's settings from config as `station --config CONFIG` does, onto root (which
// must outlive station); report is the station's --report (empty: none). False with why when the
// file is not a station's settings, or the settings need a console, which a service has not.
bool LoadServiceStation(const std::string& config, CLI::App& root, Command& station,
                        std::string& report, std::string& error) {
    // Relative paths in the file are from its folder: a service starts in the system's folder.
    namespace fs = std::filesystem;
    std::error_code failed;
    // Stays empty when the current folder cannot be told; the restore at the end is then skipped.
    const fs::path before = fs::current_path(failed);
    // config has to be absolute: it is opened after this change, so a relative one would be looked
    // up from its own folder.
    fs::current_path(Utf8Path(config).parent_path(), failed);
    if (failed) {
        error = config + ": " + failed.message();
        return false;
    }
    station = AddStationCommand(root);
    std::vector<std::string> args = {"station", "--config", config};
    // CLI11 takes a vector of arguments last one first, so the parser is given the config path,
    // "--config", "station".
    std::reverse(args.begin(), args.end());
    bool loaded = true;
    try {
        root.parse(args);
    } catch (const CLI::ParseError& e) {
        error = e.what();
        loaded = false;
    }
    if (loaded) {
        // Read only after a parse that succeeded, and count() tells a report that was set from one
        // left out.
        const CLI::Option* reportOption = station.app->get_option("--report");
        report = reportOption->count() > 0 ? reportOption->as<std::string>() : "";
        if (!report.empty()) {
            // Done while the current folder is still the file's: for C:\plant\line1.toml a report
            // of out\r.csv becomes C:\plant\out\r.csv.
            report = PathUtf8(fs::absolute(Utf8Path(report), failed).lexically_normal());
        }
        // Labels may come from a scanner's own port; Enter and typed labels need a console.
        const bool typedLabels = station.app->get_option("--unit")->count() > 0 &&
                                 station.app->get_option("--scanner")->count() == 0;
        // A unit without a scanner is refused whatever start says; a unit with a scanner passes
        // unless start is "enter".
        if (station.app->get_option("--start")->as<std::string>() == "enter" || typedLabels) {
            error = config +
                    ": a service has no console to read Enter or labels from: it starts with "
                    "start = \"plug\", and a unit's labels come from a scanner's port";
            loaded = false;
        }
    }
    // Comes after the parse and after the report's path, which both depend on the file's folder,
    // and is reached on failure as well as success.
    if (!before.empty()) {
        fs::current_path(before, failed);
    }
    return loaded;
}

// The station of config for the service's run, its parser kept with it for as long as it runs.
bool LoadStationToRun(const std::string& config, ServiceStation& loaded, std::string& error) {
    auto root = std::make_shared<CLI::App>();
    Command station;
    if (!LoadServiceStation(config, *root, station, loaded.report, error)) {
        return false;
    }
    loaded.run = [root, station] { return station.run(); };
    return true;
}

// Registers the service only after the name, the settings file and the password file have passed,
// so that a mistake in one of them leaves no service behind. Those three end in EXIT_USAGE; after
// them the code is InstallService's.
int Install(ServiceCommandOptions& options) {
    ServiceInstallOptions& install = options.install;
    std::string error;
    if (!CheckServiceName(install.name, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    std::error_code failed;
    // This path goes into the service's command line, which is used from another folder later, so
    // it is made absolute here. lexically_normal tidies the text alone: C:\plant\old\..\line1.toml
    // becomes C:\plant\line1.toml.
    install.config =
        PathUtf8(std::filesystem::absolute(Utf8Path(install.config), failed).lexically_normal());
    // Read now as the service will at every start, so that a bad file fails here, not at boot.
    CLI::App root;
    // Declared after root and so destroyed before it, as LoadServiceStation demands.
    Command station;
    std::string report;
    // failed still belongs to absolute() above. It is tested first, so a path that could not be
    // made absolute is not loaded, and it also picks which message is printed.
    if (failed || !LoadServiceStation(install.config, root, station, report, error)) {
        std::fprintf(stderr, "%s\n", failed ? failed.message().c_str() : error.c_str());
        return EXIT_USAGE;
    }
    if (!options.passwordFile.empty() &&
        !ReadPassword(options.passwordFile, install.password, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    const int code = InstallService(install);
    std::fill(install.password.begin(), install.password.end(), '\0');
    return code;
}

}  // namespace

Command AddServiceCommand(CLI::App& app) {
    if (!ServicesAvailable()) {
        auto* service = app.add_subcommand("service", "Windows only: run a station as a service");
        service->prefix_command();
        return {service, []() -> int {
                    std::fprintf(stderr,
                                 "zorvane-cli service exists only on Windows; on Linux a station "
                                 "runs as the systemd service zorvane-station@NAME.\n");
                    return EXIT_USAGE;
                }};
    }
    auto options = std::make_shared<ServiceCommandOptions>();
    auto* service = app.add_subcommand(
        "service", "Run a station as a Windows service: started at boot, restarted on failure");
    service->require_subcommand(1);

    auto* install = service->add_subcommand(
        "install",
        "Register a service NAME that runs the station of --config FILE (as an "
        "administrator)");
    install->add_option("NAME", options->install.name, "The service's name")->required();
    install->add_option("--config", options->install.config, "The station's settings file")
        ->required();
    auto* user = install->add_option("--user", options->install.user,
                                     "Run as ACCOUNT (DOMAIN\\user or .\\user) instead of "
                                     "LocalSystem; it needs the right to log on as a service");
    user->type_name("ACCOUNT");
    install
        ->add_option("--password-file", options->passwordFile,
                     "The account's password, alone on the first line of FILE (kept by Windows, "
                     "never on the service's command line)")
        ->needs(user);

    auto* remove = service->add_subcommand(
        "remove", "Stop the service NAME (its writes in progress finish) and delete it");
    remove->add_option("NAME", options->name, "The service's name")->required();

    auto* list = service->add_subcommand("list", "The stations' services: name, state, settings");

    auto* run = service->add_subcommand(
        "run", "What the Service Control Manager starts (not for a console)");
    run->add_option("NAME", options->name, "The service's name")->required();
    run->add_option("--config", options->config, "The station's settings file")->required();

    return {
        service, [options, install, remove, list, run]() -> int {
            if (install->parsed()) {
                return Install(*options);
            }
            std::string error;
            if ((remove->parsed() || run->parsed()) && !CheckServiceName(options->name, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return EXIT_USAGE;
            }
            if (remove->parsed()) {
                return RemoveService(options->name);
            }
            if (list->parsed()) {
                return ListServices();
            }
            return RunService(options->name, options->config, LoadStationToRun);
        }};
}

}  // namespace zorvane::cli
