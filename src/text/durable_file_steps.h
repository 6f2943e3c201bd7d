#pragma once
// For the platform files of durable_file.h: tells a test's watch of a step that succeeded.

#include "text/durable_file.h"

namespace zorvane {

void DurableStepDone(std::string_view step, const std::string& path);

}  // namespace zorvane
