/*
 * Walks bytes one UTF-8 sequence at a time. The check stops at the first malformed sequence, while
 * the log form escapes the bad byte and goes on from the next one.
 */
#include "archive/archive_text.h"

#include <cstdint>

namespace zorvane {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
size_t SequenceAt(std::string_view text) {
    // Unsigned, because a plain char may be negative from 0x80 up and would fail the range tests.
    // Callers pass text that is not empty.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(0);
    if (first < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong NUL, so E0 needs a second byte from A0.
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off at the end is not read past it.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = SequenceAt(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string Printable(std::string_view text, size_t limit) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    while (!text.empty() && shown.size() < limit) {
        const size_t length = SequenceAt(text);
        const auto first = static_cast<uint8_t>(text[0]);
        // Only one byte is escaped at a time: E2 82 41 gives \xe2\x82A, keeping the A.
        if (length == 0 || first < 0x20 || first == 0x7F) {
            shown += "\\x";
            shown += digits[first >> 4];
            shown += digits[first & 0xF];
            text.remove_prefix(1);
        } else {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    // Bytes are left only when the limit ended the loop.
    if (!text.empty()) {
        shown += "...";
    }
    return shown;
}

}  // namespace zorvane
