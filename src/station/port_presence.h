#pragma once
// Whether a port is there, found without opening it and so without disturbing the device or the
// program that may hold it; one file per platform.

#include <string>

namespace zorvane {

// A device path (or a link to one) that resolves on Linux; a COM port the system knows on
// Windows. A network port counts as present: only a connection could tell.
bool PortPresent(const std::string& port);

}  // namespace zorvane
