// One resolver on every platform: only the headers and the name of its error text differ.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "mqtt/broker_addresses.h"

namespace {

// Winsock is started by libmosquitto's mosquitto_lib_init, which every client runs first.
#ifdef _WIN32
const char* ResolverWords(int rc) {
    return gai_strerrorA(rc);
}
#else
const char* ResolverWords(int rc) {
    return gai_strerror(rc);
}
#endif

}  // namespace

namespace zorvane {

std::vector<std::string> BrokerAddresses(const std::string& host, uint16_t port,
                                         std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<std::string> addresses;
    if (rc != 0) {
        error = ResolverWords(rc);
        return addresses;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text,
                        nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    if (addresses.empty()) {
        error = "no address";
    }
    return addresses;
}

}  // namespace zorvane
