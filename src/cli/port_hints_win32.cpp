/*
 * Explains on Windows why a port would not open. Network names are sorted out first and go to
 * DescribeNetworkFailure; for the rest, the kind of error picks a fixed sentence or the list of
 * devices, and what remains gets the system's own message for its code.
 */
#include "cli/port_hints.h"

#include "text/system_error.h"

namespace zorvane::cli {

std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure) {
    if (IsNetworkPortName(port)) {
        return DescribeNetworkFailure(port, failure);
    }
    // There is no default label, so a compiler that checks switches can point out a PortError
    // added later.
    switch (failure.error) {
        case PortError::NotFound:
            return DescribeMissingPort(port);
        case PortError::Busy:  // Windows reports a port held elsewhere as access denied
            return port + " is busy: another program holds it open, or access to it was denied.";
        case PortError::AccessDenied:
            return "Access to " + port + " was denied.";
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

}  // namespace zorvane::cli
