#pragma once
// SHA-256 from the system's crypto library (libcrypto on POSIX, CNG on Windows), one file per
// platform: a digest that production records are checked against is not ours to get wrong.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvane {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of size bytes at data; empty only when the system's library fails.
std::optional<Sha256Digest> Sha256(const uint8_t* data, size_t size);

// The digest as 64 lower-case hex digits, as sha256sum prints it; empty as Sha256 is.
inline std::optional<std::string> Sha256Hex(const uint8_t* data, size_t size) {
    const std::optional<Sha256Digest> digest = Sha256(data, size);
    if (!digest) {
        return std::nullopt;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest->size());
    for (const uint8_t b : *digest) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// Why an image is refused when a released image's digest was named and the file's is another (or
// none could be made); empty when they agree. Both digests are 64 lower-case hex digits.
inline std::string ReleaseMismatch(const std::string& image,
                                   const std::optional<std::string>& actual,
                                   const std::string& released) {
    if (actual && *actual == released) {
        return {};
    }
    return image + " is not the released image: its SHA-256 is " +
           (actual ? *actual : std::string("unavailable")) + ", the released image's is " +
           released + ".";
}

}  // namespace zorvane
