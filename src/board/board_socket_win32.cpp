/*
 * Claims the port exclusively through Winsock and reads its per-thread error code, which later
 * calls may overwrite.
 */
#include "board/board_socket.h"

namespace zorvane {

void SetListenOptions(::socket_t sock) {
    const BOOL on = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

uint32_t LastSocketError() {
    return static_cast<uint32_t>(WSAGetLastError());
}

}  // namespace zorvane
