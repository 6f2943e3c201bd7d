#pragma once
// What the board gives its clients at most, so that no client, and no one host, can keep the
// line's screens from being served.

#include <chrono>
#include <cstddef>

namespace zorvane {

struct BoardLimits {
    // Connections at once; more are closed as they come.
    size_t connections = 256;
    // Connections at once from one address (as the system reports the peer): a browser with
    // several tabs of the board holds a few, and the line's other screens are served whatever
    // one host does.
    size_t perAddress = 64;
    // A request, head and body, must have come whole this long after its first byte, however
    // its bytes trickle in.
    std::chrono::milliseconds requestTime{10000};
};

}  // namespace zorvane
