#include <sys/stat.h>

#include "station/port_presence.h"
#include "link/net_address.h"

namespace zorvane {

bool PortPresent(const std::string& port) {
    if (IsNetworkPortName(port)) {
        return true;
    }
    // stat follows links: a /dev/serial/by-path link whose device has gone no longer resolves.
    struct stat info {};
    return stat(port.c_str(), &info) == 0;
}

}  // namespace zorvane
