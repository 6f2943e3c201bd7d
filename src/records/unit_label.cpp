/*
 * Checks unit labels and makes them printable, both through one strict UTF-8 decoder. The two
 * public functions advance by the length Utf8At returns and ask IsControl about the code point, so
 * they agree on what is unacceptable. On a length of 0 the check stops with a message, while the
 * display escapes a single byte and carries on.
 */
#include "records/unit_label.h"

#include <cstdint>
#include <cstdio>

namespace zorvane {

namespace {

// The length of the UTF-8 sequence at text[at] and the code point it encodes, or 0 when the bytes
// there are not one (a stray byte, a sequence cut short, an overlong form, a surrogate, beyond
// U+10FFFF).
size_t Utf8At(const std::string& text, size_t at, uint32_t& point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C2 9B starts as 0x02, then (0x02 << 6) | 0x1B
        // gives 0x9B.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the least
    // value 0x800 for three bytes.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsControl(uint32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

}  // namespace

std::string UnitLabelProblem(const std::string& label) {
    if (label.empty()) {
        return "A unit's label cannot be empty.";
    }
    if (label.size() > kUnitLabelMaxBytes) {
        return "A unit's label cannot be longer than " + std::to_string(kUnitLabelMaxBytes) +
               " bytes.";
    }
    bool control = false;
    for (size_t at = 0; at < label.size();) {
        uint32_t point = 0;
        const size_t length = Utf8At(label, at, point);
        if (length == 0) {
            return "A unit's label must be UTF-8 text.";
        }
        // Only noted here, so that bad UTF-8 later in the label is reported ahead of a control
        // character.
        control = control || IsControl(point);
        at += length;
    }
    if (control) {
        return "A unit's label cannot hold control characters.";
    }
    return {};
}

std::string EscapedUnitLabel(const std::string& label) {
    // Enough to tell a label that far exceeds the bound by its start.
    constexpr size_t kShown = 2 * kUnitLabelMaxBytes;
    std::string shown;
    char escape[8];
    size_t at = 0;
    // The bound counts bytes of the label, not of the output, and is tested only between
    // sequences, so the last character is not split.
    for (; at < label.size() && at < kShown;) {
        uint32_t point = 0;
        const size_t length = Utf8At(label, at, point);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(label[at]));
            shown += escape;
            ++at;
            continue;
        }
        if (IsControl(point)) {
            std::snprintf(escape, sizeof escape, point < 0x80 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(point));
            shown += escape;
        } else if (point == '\\') {
            shown += "\\\\";
        } else {
            shown.append(label, at, length);
        }
        at += length;
    }
    if (at < label.size()) {
        shown += "...";
    }
    return shown;
}

}  // namespace zorvane
