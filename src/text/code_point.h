#pragma once
// UTF-8 read one code point at a time, for the checks and escapes that judge text by character.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane {

// The length of the UTF-8 sequence at text[at] and the code point it encodes, or 0 when the bytes
// there are not one (a stray byte, a sequence cut short, an overlong form, a surrogate, beyond
// U+10FFFF).
size_t CodePointAt(const std::string& text, size_t at, uint32_t& point);

// Whether text is UTF-8 throughout.
bool IsUtf8(const std::string& text);

// C0, DEL or C1: a line end, a terminal's escape, what moves a cursor or clears a screen.
inline bool IsControlPoint(uint32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

}  // namespace zorvane
