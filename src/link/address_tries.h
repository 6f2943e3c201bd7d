#pragma once
// How ConnectTcp goes through the addresses of a name, the same on every platform: each address
// gets an equal share of the time left, so that one that does not answer leaves time for those
// after it, and a failure names every address tried.
#include <chrono>
#include <cstddef>
#include <string>

#include "link/socket.h"

namespace zorvane {

// When the try of one address ends, with `left` addresses (this one included) still to try.
inline std::chrono::steady_clock::time_point AddressDeadline(
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline,
    size_t left) {
    if (left <= 1 || now >= deadline) {
        return deadline;
    }
    return now + (deadline - now) / static_cast<long>(left);
}

// Adds one address's failure to tried: "ADDRESS: reason; ..."
inline void NoteAddressTried(std::string& tried, const std::string& address,
                             const ConnectFailure& failure) {
    tried += (tried.empty() ? "" : "; ") + address + ": " +
             (failure.reason.empty() ? std::string("no answer in time") : failure.reason);
}

}  // namespace zorvane
