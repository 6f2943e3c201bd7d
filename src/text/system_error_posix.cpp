/*
 * Uses strerror's text for a code, or the number when that text is null or empty.
 */
#include <cstring>

#include "text/system_error.h"

namespace zorvane {

std::string SystemErrorMessage(uint32_t code) {
    const char* text = std::strerror(static_cast<int>(code));
    return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

}  // namespace zorvane
