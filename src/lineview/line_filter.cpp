#include "lineview/line_filter.h"

#include <cstdint>

namespace zorvane {

namespace {

bool ValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xe  ? 3
                        : (byte >> 3) == 0x1e ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        uint32_t code = length == 1 ? byte : byte & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto follow = static_cast<unsigned char>(text[i + k]);
            if ((follow & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (follow & 0x3f);
        }
        // Overlong forms, surrogates and what lies past Unicode.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

bool CheckLineFilter(const std::string& filter, std::string& error) {
    const std::string form =
        " Give the stations' prefixes with + for any one level, as in "
        "zorvane/line3/station/+ or zorvane/+/station/+.";
    if (filter.empty() || filter.size() > 200) {
        error = "The topic filter must have 1 to 200 characters." + form;
        return false;
    }
    // The broker refuses a filter with control characters or bytes that are not UTF-8, and the
    // view would then follow nothing while it said it was connected.
    for (size_t i = 0; i < filter.size(); ++i) {
        const auto byte = static_cast<unsigned char>(filter[i]);
        const auto next = i + 1 < filter.size() ? static_cast<unsigned char>(filter[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next <= 0x9f)) {
            error = "The topic filter holds a control character (byte " + std::to_string(i + 1) +
                    ")." + form;
            return false;
        }
    }
    if (!ValidUtf8(filter)) {
        error = "The topic filter is not UTF-8 text." + form;
        return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = filter.find('/', start);
        const std::string level =
            filter.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty()) {
            error = "The topic filter " + filter + " has an empty level." + form;
            return false;
        }
        if (level.find('#') != std::string::npos) {
            error =
                "The topic filter " + filter + " holds #: the view adds a level of its own." + form;
            return false;
        }
        if (level != "+" && level.find('+') != std::string::npos) {
            error = "In the topic filter " + filter + ", + must be a whole level." + form;
            return false;
        }
        if (level[0] == '$') {
            error = "The topic filter " + filter + " names the broker's own topics ($)." + form;
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace zorvane
