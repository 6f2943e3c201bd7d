/*
 * Turns a system error code into its strerror text, or "error N" without one.
 */
#include <cstring>

#include "cli/system_error.h"

namespace zorvane::cli {

std::string SystemErrorMessage(uint32_t code) {
    const char* text = std::strerror(static_cast<int>(code));
    return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

}  // namespace zorvane::cli
