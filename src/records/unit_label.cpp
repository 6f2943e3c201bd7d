/*
 * Judges whether a label can name a unit, giving the first problem found or an empty string, and
 * makes a label of whatever content printable.
 */
#include "records/unit_label.h"

#include <cstdint>

#include "text/code_point.h"
#include "text/shown_text.h"

namespace zorvane {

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
        const size_t length = CodePointAt(label, at, point);
        // A length of zero must leave here, since the loop would otherwise never advance.
        if (length == 0) {
            return "A unit's label must be UTF-8 text.";
        }
        control = control || IsControlPoint(point);
        at += length;
    }
    // Judged after the whole scan, so a label that also has broken UTF-8 is reported as that.
    if (control) {
        return "A unit's label cannot hold control characters.";
    }
    return {};
}

std::string EscapedUnitLabel(const std::string& label) {
    // Enough to tell a label that far exceeds the bound by its start.
    return ShownText(label, 2 * kUnitLabelMaxBytes);
}

}  // namespace zorvane
