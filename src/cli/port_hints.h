#pragma once
// What the user can do about a port that would not open; one file per platform, plus the part
// both share.

#include <string>

#include "link/port.h"

namespace zorvane::cli {

// What the user can do about a port that would not open, in a few lines (no trailing newline).
std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure);

// The part of that explanation both systems share: the port is missing; these ones exist.
std::string DescribeMissingPort(const std::string& port);

}  // namespace zorvane::cli
