#pragma once
// Linux: the USB adapter behind a tty, read from a sysfs tree. The root is a parameter so that a
// test can point it at a small tree of its own.

#include <optional>
#include <string>

#include "records/write_record.h"

namespace zorvane {

// As ReadUsbIdentity, under sysfsRoot in place of /sys. port is followed through its symlinks
// (/dev/serial/by-id/..., by-path/...) to the device's own name, ttyUSB0.
std::optional<UsbIdentity> ReadUsbIdentityFromSysfs(const std::string& port,
                                                    const std::string& sysfsRoot);

}  // namespace zorvane
