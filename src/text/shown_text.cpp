#include "text/shown_text.h"

#include <cstdint>
#include <cstdio>

#include "text/code_point.h"

namespace zorvane {

std::string ShownText(const std::string& text, size_t maxBytes) {
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    size_t at = 0;
    while (at < text.size() && at < maxBytes) {
        uint32_t point = 0;
        const size_t length = CodePointAt(text, at, point);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            shown += escape;
            ++at;
            continue;
        }
        if (IsControlPoint(point)) {
            std::snprintf(escape, sizeof escape, point < 0x80 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(point));
            shown += escape;
        } else if (point == '\\') {
            shown += "\\\\";
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    if (at < text.size()) {
        shown += "...";
    }
    return shown;
}

}  // namespace zorvane
