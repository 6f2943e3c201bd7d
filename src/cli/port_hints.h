#pragma once
// What the user can do about a port that would not open; one file per platform, plus the part
// both share.

#include <string>

#include "link/net_address.h"
#include "link/port.h"

namespace zorvane::cli {

// What the user can do about a port that would not open, in a few lines (no trailing newline).
std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure);

// The part of that explanation both systems share: the port is missing; these ones exist.
std::string DescribeMissingPort(const std::string& port);

// The explanation for a network port (rfc2217://, socket://): what failed, with the host, the
// port and the reason, and what to check.
std::string DescribeNetworkFailure(const std::string& port, const PortOpenFailure& failure);

}  // namespace zorvane::cli
