#pragma once
// zorvane-cli service: the station run by the Windows Service Control Manager. The command's
// options are portable (service_command.cpp); installing, removing, listing and running a service
// are the system's, one file per platform (on Linux they only say that systemd does this there).

#include <CLI/CLI.hpp>

#include <string>

#include "cli/command.h"

namespace zorvane::cli {

struct ServiceInstallOptions {
    std::string name;
    std::string config;    // absolute, checked
    std::string user;      // empty: LocalSystem
    std::string password;  // for user; empty: none
};

// Whether this system has services of this kind.
bool ServicesAvailable();

int InstallService(const ServiceInstallOptions& options);
int RemoveService(const std::string& name);
int ListServices();
// What the Service Control Manager starts: the station of the settings file config, until the
// service is told to stop.
int RunService(const std::string& name, const std::string& config);

// Reads the station's settings from config as `station --config CONFIG` does, onto root (which
// must outlive station); report is the station's --report (empty: none). False with why when the
// file is not a station's settings, or the settings need a console, which a service has not.
bool LoadServiceStation(const std::string& config, CLI::App& root, Command& station,
                        std::string& report, std::string& error);

}  // namespace zorvane::cli
