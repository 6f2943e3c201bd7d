// Linux has no Service Control Manager: systemd runs the station there (ServicesAvailable() keeps
// the service command from reaching these).
#include "service/station_service.h"
#include "writer/exit_codes.h"

namespace zorvane {

bool ServicesAvailable() {
    return false;
}

int InstallService(const ServiceInstallOptions&) {
    return EXIT_USAGE;
}

int RemoveService(const std::string&) {
    return EXIT_USAGE;
}

int ListServices() {
    return EXIT_USAGE;
}

int RunService(const std::string&, const std::string&, const ServiceStationLoader&) {
    return EXIT_USAGE;
}

}  // namespace zorvane
