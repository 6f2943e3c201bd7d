#pragma once
// The serial ports this machine has, as `zorvane-cli ports` lists them; one file per platform.

#include <string>
#include <vector>

namespace zorvane {

struct SerialDevice {
    std::string name;    // what --port takes
    std::string detail;  // where it leads or what it is, may be empty
};

// The serial devices the system knows, in a stable order.
std::vector<SerialDevice> ListSerialPorts();

#ifndef _WIN32
// As ListSerialPorts, for the system whose /dev and /sys are under root (a test's tree); the
// names as that system sees them (/dev/ttyUSB0), root taken off.
std::vector<SerialDevice> ListSerialPortsUnder(const std::string& root);
#endif

}  // namespace zorvane
