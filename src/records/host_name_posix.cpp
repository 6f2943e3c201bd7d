/*
 * Returns the system's host name, or an empty string when gethostname fails.
 */
#include <limits.h>
#include <unistd.h>

#include "records/host_name.h"

namespace zorvane {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace zorvane
