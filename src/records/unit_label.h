#pragma once
// The label that names the unit a write is for (a serial number on the board, say), as a record
// carries it in "unit".

#include <cstddef>
#include <string>

namespace zorvane {

// The longest label taken, in bytes: a scanner sends well under 100 characters, and a record stays
// a short line.
constexpr size_t kUnitLabelMaxBytes = 128;

// Why label cannot name a unit, or empty when it can. It must hold something, at most
// kUnitLabelMaxBytes, as UTF-8 text without control characters (C0, DEL or C1): a label is looked
// up and printed, and two labels that read alike must be the same unit.
std::string UnitLabelProblem(const std::string& label);

// label as it may be shown on a console whatever it holds: control characters and bytes that are
// not UTF-8 escaped (\x1b, \u009b, \xff, and a backslash doubled), and a label far beyond the
// bound cut short ("...").
std::string EscapedUnitLabel(const std::string& label);

}  // namespace zorvane
