/*
 * Builds record ids: NewRecordId takes the time in milliseconds and ten random bytes, from the
 * system or else from a seeded generator, and FormatUuidV7 lays them out as 16 bytes and prints
 * those in hexadecimal.
 */
#include "records/record_id.h"

#include <cstdio>
#include <random>

#include "records/system_random.h"

namespace zorvane {

std::string FormatUuidV7(uint64_t unixMs, const std::array<uint8_t, 10>& random) {
    uint8_t bytes[16];
    for (int i = 0; i < 6; ++i) {
        // The highest byte goes first, so that ids compared as text sort by their time.
        bytes[i] = static_cast<uint8_t>(unixMs >> (8 * (5 - i)));
    }
    bytes[6] = static_cast<uint8_t>(0x70 | (random[0] & 0x0F));
    bytes[7] = random[1];
    bytes[8] = static_cast<uint8_t>(0x80 | (random[2] & 0x3F));
    for (int i = 9; i < 16; ++i) {
        // Bytes 9 to 15 take random[3] to random[9].
        bytes[i] = random[static_cast<size_t>(i) - 6];
    }
    // 32 digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string NewRecordId(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    std::array<uint8_t, 10> random{};
    if (!SystemRandom(random.data(), random.size())) {
        std::mt19937_64 fallback(
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                  reinterpret_cast<uintptr_t>(&random)));
        for (uint8_t& byte : random) {
            byte = static_cast<uint8_t>(fallback());
        }
    }
    return FormatUuidV7(static_cast<uint64_t>(ms.count()), random);
}

}  // namespace zorvane
