#pragma once
// The labels a barcode scanner types at the station (--unit scan): which scans are taken, and the
// queue of labels that wait for the next boards. Portable and without a clock, so its rules are
// tested as a table.

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "station/unit_pattern.h"

namespace zorvane {

class UnitLabels {
  public:
    // pattern: null for none; repeat: a unit already written may be written again
    // (--unit-repeat).
    UnitLabels(std::shared_ptr<const UnitPattern> pattern, bool repeat);

    // Why a scanned label cannot name the next unit, or empty when it can: not a label at all
    // (UnitLabelProblem, the label shown escaped), not the pattern, a label that already waits in
    // the queue (a double scan), a unit being written or already written in this run (unless
    // repeat).
    std::string Problem(const std::string& label) const;
    // Problem(), and the label queued when there is none; the refusal otherwise.
    std::string Scan(const std::string& label);

    size_t Queued() const { return queue_.size(); }
    const std::deque<std::string>& Queue() const { return queue_; }
    // The oldest queued label, taken out for a write; the queue must not be empty.
    std::string Take();
    // Every queued label, taken out (the station stops).
    std::vector<std::string> Drop();

    // A write of label has started: until it ends the label is being written.
    void Started(const std::string& label);
    // The write of label has ended: once passed the unit counts as written; a failed unit may be
    // scanned again, to be written once more.
    void Ended(const std::string& label, bool passed);

  private:
    std::shared_ptr<const UnitPattern> pattern_;
    bool repeat_ = false;
    std::deque<std::string> queue_;
    std::multiset<std::string> writing_;
    std::set<std::string> written_;
};

// A scanner's lines as they come, byte by byte. A NUL is part of its line, not its end; a line is
// kept up to what shows it is too long to be a label, however long it goes on.
class ScannedLines {
  public:
    // ends: the bytes that end a line ("\n" for standard input; "\r\n" for a scanner's own
    // port, where CR, LF or CR LF end one: the empty line between CR and LF names no label).
    explicit ScannedLines(std::string ends) : ends_(std::move(ends)) {}
    // Takes c; true when it ended a line, then in line without its end.
    bool Add(char c, std::string& line);
    // The unfinished line, taken out (input that ended without a last line end).
    std::string TakeRest();
    // The unfinished line dropped: what was cut short must never join the next line.
    void Drop() { line_.clear(); }

  private:
    std::string ends_;
    std::string line_;
};

// The label a scanned line names: without the line's CR/LF.
std::string LabelOfLine(std::string line);

// The refusal of a scanned label that is no label at all (UnitLabelProblem), the label escaped.
std::string RefusedScan(const std::string& label, const std::string& problem);

}  // namespace zorvane
