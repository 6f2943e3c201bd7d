/*
 * Sets SO_REUSEADDR on the socket and reads errno, which a later call may overwrite.
 */
#include "board/board_socket.h"

#include <cerrno>

namespace zorvane {

void SetListenOptions(::socket_t sock) {
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

uint32_t LastSocketError() {
    return static_cast<uint32_t>(errno);
}

}  // namespace zorvane
