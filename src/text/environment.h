#pragma once
// The process's environment variables; one file per platform.

#include <optional>
#include <string>

namespace zorvane {

// The variable's value (UTF-8), removed from the environment so that no child process started
// afterwards inherits it (a secret handed over that way stays with this process). Nothing when
// the variable is not set.
std::optional<std::string> TakeEnvironmentVariable(const std::string& name);

}  // namespace zorvane
