// OpenPort: the kind of port follows from the name's form.
#include <string>

#include "link/net_address.h"
#include "link/port.h"
#include "link/port_network.h"

namespace zorvane {

std::unique_ptr<SerialPort> OpenPort(const std::string& name, uint32_t readTimeoutMs,
                                     PortOpenFailure* failure) {
    // A name without "://" goes on unparsed, so a network name lacking it is tried as a local
    // device.
    if (!IsNetworkPortName(name)) {
        return OpenSerialPort(name, readTimeoutMs, failure);
    }
    std::string error;
    const std::optional<NetAddress> address = ParseNetAddress(name, &error);
    if (!address) {
        // The system code is 0 because no system call failed; the parser's message becomes the
        // detail.
        if (failure) {
            *failure = {PortError::BadAddress, 0, error};
        }
        return nullptr;
    }
    return OpenNetworkPort(*address, readTimeoutMs, failure);
}

}  // namespace zorvane
