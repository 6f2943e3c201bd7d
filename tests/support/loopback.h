#pragma once
// Ports on 127.0.0.1 for a test: one the system picks (never a fixed one), held or let go.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace testing_support {

// A TCP socket bound to 127.0.0.1 on a port the system picks, which port gets; -1 when there is
// none.
inline int BindLoopback(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// That socket listening as well: a port in use (another program's, say) while the test holds it.
inline int ListenOnLoopback(uint16_t& port) {
    const int fd = BindLoopback(port);
    if (fd >= 0 && listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port that nothing listens on now.
inline uint16_t FreeLoopbackPort() {
    uint16_t port = 0;
    const int fd = BindLoopback(port);
    if (fd < 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return port;
}

inline bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace testing_support
