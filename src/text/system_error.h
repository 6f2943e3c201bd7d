#pragma once
// The system's own words for an error code (errno or GetLastError()), one file per platform.

#include <cstdint>
#include <string>

namespace zorvane {

// Without a final full stop; "error N" when the system has no text for the code.
std::string SystemErrorMessage(uint32_t code);

}  // namespace zorvane
