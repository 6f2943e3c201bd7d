#pragma once
// The label that names the unit a write is for (a serial number on the board, say), as a record
// carries it in "unit".

#include <string>

namespace zorvane {

// Why label cannot name a unit, or empty when it can. It must hold something, and no control
// character (C0, DEL or C1): a label is looked up and printed, and such a character would make
// two labels that read alike differ.
std::string UnitLabelProblem(const std::string& label);

}  // namespace zorvane
