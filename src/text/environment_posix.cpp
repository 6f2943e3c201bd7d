/*
 * Copies a variable's value and then unsets it, in that order, because getenv's pointer leads into
 * the environment that unsetenv changes.
 */
#include <cstdlib>

#include "text/environment.h"

namespace zorvane {

std::optional<std::string> TakeEnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string taken = value;
    unsetenv(name.c_str());
    return taken;
}

}  // namespace zorvane
