// libFuzzer target: any text as a network port name. An accepted address holds what a connection
// needs, and names itself again when written back in the usual form.
#include <string>

#include "fuzz_check.h"
#include "link/net_address.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string name(reinterpret_cast<const char*>(bytes), size);
    std::string error;
    const std::optional<NetAddress> address = ParseNetAddress(name, &error);
    if (!address) {
        // A refusal always says why, naming what was given.
        Check(error.rfind(name + ": ", 0) == 0);
        return 0;
    }
    Check(IsNetworkPortName(name));
    Check(address->port >= 1);  // and at most 65535, as a uint16_t
    Check(!address->host.empty());
    Check(address->host.find_first_of("[]/ ") == std::string::npos);
    Check(address->host.find('\0') == std::string::npos);

    // Written back, in brackets when it holds a colon, it reads as the same address.
    const bool ipv6 = address->host.find(':') != std::string::npos;
    const std::string again =
        std::string(address->scheme == NetScheme::Rfc2217 ? "rfc2217" : "socket") + "://" +
        (ipv6 ? "[" + address->host + "]" : address->host) + ":" + std::to_string(address->port);
    const std::optional<NetAddress> reread = ParseNetAddress(again);
    Check(reread && reread->scheme == address->scheme && reread->host == address->host &&
          reread->port == address->port);
    return 0;
}
