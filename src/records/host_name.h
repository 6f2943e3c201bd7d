#pragma once
// The machine's own name, for production records; one file per platform.

#include <string>

namespace zorvane {

// The host name as the system gives it (UTF-8); empty when the system gives none.
std::string HostName();

}  // namespace zorvane
