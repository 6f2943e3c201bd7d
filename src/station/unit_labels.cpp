#include "station/unit_labels.h"

#include <algorithm>

#include "records/unit_label.h"

namespace zorvane {

bool MakeUnitPattern(const std::string& text, std::regex& pattern, std::string& error) {
    try {
        pattern = std::regex(text, std::regex::ECMAScript);
        return true;
    } catch (const std::regex_error& e) {
        error = "--unit-pattern " + text + ": not a valid regular expression (" + e.what() + ").";
        return false;
    }
}

UnitLabels::UnitLabels(std::optional<std::regex> pattern, std::string patternText, bool repeat)
    : pattern_(std::move(pattern)), patternText_(std::move(patternText)), repeat_(repeat) {}

std::string UnitLabels::Problem(const std::string& label) const {
    // A label with control characters is not echoed: it would garble the line it is shown on.
    const std::string problem = UnitLabelProblem(label);
    if (!problem.empty()) {
        return "Scan refused: " + problem;
    }
    const std::string refused = "Label " + label + " refused: ";
    if (pattern_) {
        bool matches = false;
        try {
            matches = std::regex_match(label, *pattern_);
        } catch (const std::regex_error&) {
            // Too complex to match (the library's own bound): not a label of this line.
        }
        if (!matches) {
            return refused + "it does not match --unit-pattern " + patternText_ + ".";
        }
    }
    // A double scan, or the same label again before its board came: two boards, one unit.
    if (std::find(queue_.begin(), queue_.end(), label) != queue_.end()) {
        return refused + "scanned twice; it already waits for a board.";
    }
    if (!repeat_ && writing_.count(label) > 0) {
        return refused + "unit " + label + " is being written.";
    }
    if (!repeat_ && written_.count(label) > 0) {
        return refused + "unit " + label +
               " was already written in this run (--unit-repeat writes a unit again).";
    }
    return {};
}

std::string UnitLabels::Scan(const std::string& label) {
    std::string problem = Problem(label);
    if (problem.empty()) {
        queue_.push_back(label);
    }
    return problem;
}

std::string UnitLabels::Take() {
    std::string label = std::move(queue_.front());
    queue_.pop_front();
    return label;
}

std::vector<std::string> UnitLabels::Drop() {
    std::vector<std::string> dropped(queue_.begin(), queue_.end());
    queue_.clear();
    return dropped;
}

void UnitLabels::Started(const std::string& label) {
    writing_.insert(label);
}

void UnitLabels::Ended(const std::string& label, bool passed) {
    if (const auto at = writing_.find(label); at != writing_.end()) {
        writing_.erase(at);
    }
    if (passed) {
        written_.insert(label);
    }
}

std::string LabelOfLine(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace zorvane
