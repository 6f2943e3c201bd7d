#pragma once
// What the user can do about a port that would not open: the explanation here, what only one
// platform can say in a file per platform.

#include <string>

#include "link/net_address.h"
#include "link/port.h"

namespace zorvane {

// What the user can do about a port that would not open, in a few lines (no trailing newline).
std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure);

// The platform's part: a local port that exists but is held by another program, or that this
// user may not open.
std::string DescribeBusyPort(const std::string& port);
std::string DescribeDeniedPort(const std::string& port);

}  // namespace zorvane
