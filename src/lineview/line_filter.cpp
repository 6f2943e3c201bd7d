/*
 * Decides whether a text may serve as the line view's topic filter and writes the reason into
 * error when it may not. Checks of the length and of the bytes run over the whole text first, then
 * a walk from '/' to '/' tests one level at a time. The first broken rule ends the check; error is
 * left as it was when the filter passes.
 */
#include "lineview/line_filter.h"

#include "text/code_point.h"

namespace zorvane {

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
        // The control characters U+0080 to U+009F take two bytes in UTF-8, C2 and then 80 to 9F,
        // so a test of single bytes would miss them. At the last byte next is 0, which is outside
        // that range.
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next <= 0x9f)) {
            error = "The topic filter holds a control character (byte " + std::to_string(i + 1) +
                    ")." + form;
            return false;
        }
    }
    if (!IsUtf8(filter)) {
        error = "The topic filter is not UTF-8 text." + form;
        return false;
    }
    size_t start = 0;
    for (;;) {
        // In "a//b" the second round starts at 2 and finds '/' right there, so its level is empty.
        // "a/" ends on an empty level too, as start then equals the size.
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
