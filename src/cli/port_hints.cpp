#include "cli/port_hints.h"

#include "cli/ports.h"

namespace zorvane::cli {

std::string DescribeMissingPort(const std::string& port) {
    std::string text = "There is no device " + port + ".";
    const std::vector<SerialDevice> devices = ListSerialPorts();
    if (devices.empty()) {
        return text + " This machine shows no serial ports; is the adapter plugged in?";
    }
    text += " Serial ports on this machine:";
    for (const SerialDevice& d : devices) {
        text += "\n  " + d.name + (d.detail.empty() ? "" : "  (" + d.detail + ")");
    }
    return text;
}

}  // namespace zorvane::cli
