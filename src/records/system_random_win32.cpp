/*
 * Fills the buffer from the system's preferred generator in pieces of at most 1 MiB, so each count
 * fits a ULONG; 2.5 MiB takes three calls.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>

#include "records/system_random.h"

namespace zorvane {

bool SystemRandom(void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ULONG part = static_cast<ULONG>(std::min<size_t>(size, 1u << 20));
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        bytes += part;
        size -= part;
    }
    return true;
}

}  // namespace zorvane
