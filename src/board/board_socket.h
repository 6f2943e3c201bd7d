#pragma once
// The board's listening socket on each platform (one file each): its options, and why binding it
// failed.

#include <httplib.h>

#include <cstdint>

namespace zorvane {

// A port that another program serves is refused, never shared: no SO_REUSEPORT on Linux (two
// stations would split the clients between them), SO_EXCLUSIVEADDRUSE on Windows (where
// SO_REUSEADDR would take the port over). A port left in TIME_WAIT by the last run can be bound
// again at once.
void SetListenOptions(::socket_t sock);

// The code of this thread's last failed socket call (errno, WSAGetLastError()).
uint32_t LastSocketError();

}  // namespace zorvane
