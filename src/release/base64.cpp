/*
 * Converts bytes to padded Base64 text and back, in groups of three bytes to four characters. Both
 * directions pack a group into the low 24 bits of an integer, first byte highest. The decoder
 * accepts only what the encoder could have written, so decoding a text and encoding the result
 * gives the same text again.
 */
#include "release/base64.h"

namespace zorvane {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of ALPHABET, with -1 for any other character. That includes '=', so padding in a
// wrong place fails as a bad digit.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    return c == '/' ? 63 : -1;
}

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const size_t left = size - i;
        // Bytes past the end count as zero. The two bytes of "Ma" give 0x4D6100, whose 6-bit parts
        // are 19, 22, 4 and 0; the last is written as '=', giving "TWE=".
        const uint32_t group = static_cast<uint32_t>(data[i]) << 16 |
                               (left > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                               (left > 2 ? data[i + 2] : 0);
        text += ALPHABET[group >> 18 & 63];
        text += ALPHABET[group >> 12 & 63];
        text += left > 1 ? ALPHABET[group >> 6 & 63] : '=';
        text += left > 2 ? ALPHABET[group & 63] : '=';
    }
    return text;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
    // Empty text passes and decodes to no bytes, which is a result and not nullopt.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Catches '=' in third place with another character after it, such as "TW=E".
        if (padding == 1 && text[i + 2] == '=') {
            return std::nullopt;  // "x=y=" and the like
        }
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Padding counts as zero bits, so the group is always a full 24 bits and the shifts
            // below stay the same.
            const int value = k >= 4 - padding ? 0 : Value(text[i + k]);
            if (value < 0) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // The bits past the last byte must be zero, or two texts would give one byte string.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<uint8_t>(group));
        }
    }
    return bytes;
}

}  // namespace zorvane
