#pragma once
// Linux: the doctor's checks on the system under a root folder (/dev, /sys, /proc, /etc, /lib,
// /usr/lib, /run beneath it), so that a test gives them a tree of its own.

#include <string>
#include <vector>

#include "doctor/doctor.h"

namespace zorvane {

// Who would write: the process's user and groups.
struct LinuxUser {
    unsigned uid = 0;
    std::vector<unsigned> gids;  // the primary group and the others of this login
    std::string name;
};

struct LinuxSystem {
    std::string root;  // "" for this system
    LinuxUser user;
    std::string lockFolder;  // where the stations' bay locks are
    std::string selfPid;     // this process, not counted as holding a port; "" for none
};

// This system as it is: its root, this process's user and the stations' lock folder. The
// environment's ZORVANE_DOCTOR_ROOT, a hook for tests, puts another tree in place of "/".
LinuxSystem ThisLinuxSystem();

// The findings for the ports given, or for every serial port under the root when none is.
DoctorReport DiagnoseLinux(const LinuxSystem& system, const std::vector<std::string>& ports);

}  // namespace zorvane
