#pragma once
// A station run by the Windows Service Control Manager: its services installed, removed and
// listed, and one run (what the manager starts). One file per platform; on Linux systemd runs the
// station, and ServicesAvailable() keeps the service command from reaching these.

#include <functional>
#include <string>

namespace zorvane {

struct ServiceInstallOptions {
    std::string name;
    std::string config;    // absolute, checked
    std::string user;      // empty: LocalSystem
    std::string password;  // for user; empty: none
};

// A station read from its settings, ready to run.
struct ServiceStation {
    std::string report;        // the station's --report, absolute; empty: none
    std::function<int()> run;  // the station until it is told to stop; the exit code
};

// Reads the station of the settings file config as `station --config CONFIG` does; false with why
// when it is not a station's settings, or one that needs a console, which a service has not.
using ServiceStationLoader =
    std::function<bool(const std::string& config, ServiceStation& station, std::string& error)>;

// Whether this system has services of this kind.
bool ServicesAvailable();

int InstallService(const ServiceInstallOptions& options);
int RemoveService(const std::string& name);
int ListServices();
// What the Service Control Manager starts: the station of the settings file config, read by
// load, until the service is told to stop.
int RunService(const std::string& name, const std::string& config,
               const ServiceStationLoader& load);

}  // namespace zorvane
