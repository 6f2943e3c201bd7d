#pragma once
// Bytes as the command line shows them: two upper-case hex digits each, one space between.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::cli {

inline std::string HexBytes(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace zorvane::cli
