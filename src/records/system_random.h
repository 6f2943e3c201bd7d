#pragma once
// Bytes from the system's random source (getrandom on Linux, BCryptGenRandom on Windows); one
// file per platform.

#include <cstddef>

namespace zorvane {

// Fills buffer with size random bytes; false when the system gave none.
bool SystemRandom(void* buffer, size_t size);

}  // namespace zorvane
