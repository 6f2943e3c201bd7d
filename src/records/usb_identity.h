#pragma once
// Which controller a record is about, as far as the port can tell: the USB-serial adapter behind
// it. Each platform asks its own device tree (usb_identity_linux.cpp: sysfs;
// usb_identity_win32.cpp: SetupAPI); nothing here opens the port.

#include <optional>
#include <string>

#include "records/write_record.h"

namespace zorvane {

// The USB adapter behind port (a name as --port takes it): vendor and product ids, its serial
// number when it has one, and where it is plugged. nullopt for any other port: a pseudo-terminal,
// a device server's address, a built-in UART, or a name that leads nowhere.
std::optional<UsbIdentity> ReadUsbIdentity(const std::string& port);

}  // namespace zorvane
