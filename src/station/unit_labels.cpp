/*
 * Decides which scanned labels may name a unit and follows each from the queue through its write.
 * Scan queues a label that Problem accepts, Take removes the oldest, and Started and Ended move it
 * through the sets that later scans are checked against. ScannedLines cuts incoming bytes into
 * lines for labels. Nothing here locks, so calls on one object must not overlap.
 */
#include "station/unit_labels.h"

#include <algorithm>
#include <utility>

#include "records/unit_label.h"

namespace zorvane {

UnitLabels::UnitLabels(std::shared_ptr<const UnitPattern> pattern, bool repeat)
    : pattern_(std::move(pattern)), repeat_(repeat) {}

std::string UnitLabels::Problem(const std::string& label) const {
    // Checked first: only a bounded, printable label is matched, queued or shown as it is.
    const std::string problem = UnitLabelProblem(label);
    if (!problem.empty()) {
        return RefusedScan(label, problem);
    }
    const std::string refused = "Label " + label + " refused: ";
    if (pattern_ && !pattern_->Matches(label)) {
        return refused + "it does not match --unit-pattern " + pattern_->Text() + ".";
    }
    // A double scan, or the same label again before its board came: two boards, one unit.
    if (std::find(queue_.begin(), queue_.end(), label) != queue_.end()) {
        return refused + "scanned twice; it already waits for a board.";
    }
    // With repeat set, this check and the next are skipped, but a label still in the queue is
    // refused all the same.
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

// Between this call and Started the label is in neither the queue nor the set being written, so a
// scan in that gap would accept it again.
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
    // Erases one entry by iterator: with repeat the same label can be in two writes at once, and
    // erasing by value would forget both.
    if (const auto at = writing_.find(label); at != writing_.end()) {
        writing_.erase(at);
    }
    if (passed) {
        written_.insert(label);
    }
}

bool ScannedLines::Add(char c, std::string& line) {
    if (ends_.find(c) == std::string::npos) {
        // Bytes beyond the cap are dropped, so an endless line cannot grow the buffer, yet what is
        // kept still exceeds the label limit and is not mistaken for a shorter label.
        if (line_.size() < 2 * kUnitLabelMaxBytes + 1) {
            line_ += c;
        }
        return false;
    }
    line = std::move(line_);
    // A moved-from string has an unspecified value, so it is cleared before the next line starts.
    line_.clear();
    return true;
}

std::string ScannedLines::TakeRest() {
    std::string rest = std::move(line_);
    line_.clear();
    return rest;
}

std::string LabelOfLine(std::string line) {
    // Strips every trailing CR and LF, so "A1\r\n" gives "A1"; one inside the line stays.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

std::string RefusedScan(const std::string& label, const std::string& problem) {
    return "Scan " + EscapedUnitLabel(label) + " refused: " + problem;
}

}  // namespace zorvane
