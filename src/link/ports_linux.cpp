#include "link/ports.h"

#include "text/system_files_posix.h"

namespace zorvane {

std::vector<SerialDevice> ListSerialPorts() {
    return ListSerialPortsUnder("");
}

std::vector<SerialDevice> ListSerialPortsUnder(const std::string& root) {
    std::vector<SerialDevice> devices;
    const std::string byId = "/dev/serial/by-id/";
    for (const std::string& link : DirectoryEntries(root + byId)) {
        devices.push_back({byId + link, ResolvePathUnder(root, byId + link)});
    }
    // Every tty that has a real device behind it; the virtual consoles have none.
    const std::string sysTty = root + "/sys/class/tty/";
    for (const std::string& tty : DirectoryEntries(sysTty)) {
        const std::string driver = ResolvePath(sysTty + tty + "/device/driver");
        if (driver.empty()) {
            continue;
        }
        const std::string name = driver.substr(driver.rfind('/') + 1);
        // The 8250 driver lists every possible port; type 0 means no UART answers there.
        if (name == "serial8250" && ReadFirstLine(sysTty + tty + "/type") == "0") {
            continue;
        }
        devices.push_back({"/dev/" + tty, "driver " + name});
    }
    return devices;
}

}  // namespace zorvane
