/*
 * Turns a failed open into a few lines of advice for the user. The form of the port's name decides
 * first: a network name is explained from the failure's detail text, a local one from its error
 * kind, with the system's message as the fallback. Busy and denied local ports go to functions
 * that each platform defines for itself.
 */
#include "link/port_hints.h"

#include "link/ports.h"
#include "text/system_error.h"

namespace zorvane {

namespace {

// The port is missing; these ones exist.
std::string DescribeMissingPort(const std::string& port) {
    std::string text = "There is no device " + port + ".";
    const std::vector<SerialDevice> devices = ListSerialPorts();
    if (devices.empty()) {
        return text + " This machine shows no serial ports; is the adapter plugged in?";
    }
    text += " Serial ports on this machine:";
    for (const SerialDevice& d : devices) {
        // A device COM3 with the detail "USB Serial" becomes "  COM3  (USB Serial)"; without a
        // detail the parentheses are left out.
        text += "\n  " + d.name + (d.detail.empty() ? "" : "  (" + d.detail + ")");
    }
    return text;
}

// A network port (rfc2217://, socket://): what failed, with the host, the port and the reason,
// and what to check.
std::string DescribeNetworkFailure(const std::string& port, const PortOpenFailure& failure) {
    // The reason comes from detail, not systemCode, which is 0 when, for example, the server
    // refused the COM-PORT-OPTION.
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
        // BadAddress and Other end here, with the reason but no advice.
        default:
            return text;
    }
}

}  // namespace

std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure) {
    // Must come before the switch, whose texts ignore detail.
    if (IsNetworkPortName(port)) {
        return DescribeNetworkFailure(port, failure);
    }
    switch (failure.error) {
        case PortError::NotFound:
            return DescribeMissingPort(port);
        case PortError::Busy:
            return DescribeBusyPort(port);
        case PortError::AccessDenied:
            return DescribeDeniedPort(port);
        // Listed without a default, so that a compiler that checks enum switches can point out a
        // kind added later.
        case PortError::Other:
        case PortError::None:
        case PortError::BadAddress:  // the network's kinds, explained above
        case PortError::UnknownHost:
        case PortError::ConnectionRefused:
        case PortError::TimedOut:
        case PortError::NoAnswer:
        case PortError::ServerRefused:
            break;
    }
    return "Cannot open " + port + ": " + SystemErrorMessage(failure.systemCode) + ".";
}

}  // namespace zorvane
