#include <cctype>
#include <filesystem>
#include <fstream>

#include "link/net_address.h"
#include "records/usb_identity.h"
#include "records/usb_identity_sysfs.h"

namespace zorvane {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute's value without its newline; nullopt when the file is not there.
std::optional<std::string> ReadAttribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// idVendor or idProduct: four hex digits, kept in lower case; empty when it is anything else.
std::string HexId(const fs::path& file) {
    std::string hex = ReadAttribute(file).value_or("");
    for (char& c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex.size() == 4 ? hex : std::string();
}

// The tty's device is the USB interface itself (cdc_acm: .../1-1.2:1.0) or a port beneath it
// (usb-serial: .../1-1.2:1.0/ttyUSB0); a few levels up is all it takes to find the interface,
// and a device on another bus never has one.
constexpr int MAX_LEVELS_TO_INTERFACE = 3;

}  // namespace

std::optional<UsbIdentity> ReadUsbIdentityFromSysfs(const std::string& port,
                                                    const std::string& sysfsRoot) {
    if (IsNetworkPortName(port)) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path device = fs::canonical(port, error);
    if (error || !device.has_filename()) {
        return std::nullopt;
    }
    // A pseudo-terminal (/dev/pts/3) has no entry here; a virtual console has no device.
    fs::path dir =
        fs::canonical(fs::path(sysfsRoot) / "class/tty" / device.filename() / "device", error);
    if (error) {
        return std::nullopt;
    }
    for (int level = 0; level < MAX_LEVELS_TO_INTERFACE && dir.has_relative_path();
         ++level, dir = dir.parent_path()) {
        if (!fs::exists(dir / "bInterfaceNumber", error)) {
            continue;
        }
        const fs::path usb = dir.parent_path();
        UsbIdentity identity;
        identity.vid = HexId(usb / "idVendor");
        identity.pid = HexId(usb / "idProduct");
        if (identity.vid.empty() || identity.pid.empty()) {
            return std::nullopt;
        }
        identity.serial = ReadAttribute(usb / "serial");
        if (identity.serial && identity.serial->empty()) {
            identity.serial.reset();
        }
        identity.location = usb.filename().string();
        return identity;
    }
    return std::nullopt;
}

std::optional<UsbIdentity> ReadUsbIdentity(const std::string& port) {
    return ReadUsbIdentityFromSysfs(port, "/sys");
}

}  // namespace zorvane
