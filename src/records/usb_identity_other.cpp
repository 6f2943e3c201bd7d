#include "records/usb_identity.h"

namespace zorvane {

// No device tree that we read on this system: a record names the port alone.
std::optional<UsbIdentity> ReadUsbIdentity(const std::string&) {
    return std::nullopt;
}

}  // namespace zorvane
