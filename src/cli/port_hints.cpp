/*
 * Builds the explanations that hold on both systems for a port that would not open. A local port
 * that does not exist is answered with the list from ListSerialPorts, so that a mistyped name
 * stands out; a network port gets the reason from the failure's detail and then a hint chosen by
 * the kind of error.
 */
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
        // Each device brings its line break in front, so the text ends without one, as the header
        // promises.
        text += "\n  " + d.name + (d.detail.empty() ? "" : "  (" + d.detail + ")");
    }
    return text;
}

std::string DescribeNetworkFailure(const std::string& port, const PortOpenFailure& failure) {
    std::string text = "Cannot open " + port + ": " + failure.detail + ".";
    switch (failure.error) {
        case PortError::ConnectionRefused:
            return text + " Is the device server running, and does it serve this port?";
        case PortError::UnknownHost:
            return text + " Check the host's name, or give its IP address.";
        case PortError::TimedOut:
            return text + " Is the host on, and does the network let the connection through?";
        case PortError::NoAnswer:
        case PortError::ServerRefused:
            return text + " Is it an RFC 2217 port? A raw TCP port is socket://HOST:PORT.";
        default:
            return text;
    }
}

}  // namespace zorvane::cli
