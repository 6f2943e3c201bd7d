#pragma once
// The waits of this folder run to a deadline on the steady clock; poll, select and the sockets
// take whole milliseconds.

#include <chrono>
#include <cstdint>

namespace zorvane {

// Milliseconds from now until deadline, rounded up so that a wait never ends before it; 0 once
// it passed. Deadlines here lie at most a uint32_t of milliseconds ahead.
inline uint32_t MsUntil(std::chrono::steady_clock::time_point deadline,
                        std::chrono::steady_clock::time_point now) {
    const auto left = deadline - now;
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

inline uint32_t MsUntil(std::chrono::steady_clock::time_point deadline) {
    return MsUntil(deadline, std::chrono::steady_clock::now());
}

}  // namespace zorvane
