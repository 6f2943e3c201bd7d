#include "link/port_hints.h"

namespace zorvane {

// Windows reports a port held elsewhere as access denied, so the two cannot be told apart.
std::string DescribeBusyPort(const std::string& port) {
    return port + " is busy: another program holds it open, or access to it was denied.";
}

std::string DescribeDeniedPort(const std::string& port) {
    return "Access to " + port + " was denied.";
}

}  // namespace zorvane
