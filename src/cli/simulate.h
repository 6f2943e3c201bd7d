#pragma once
// zorvane-cli write --simulate: a whole write to a simulated controller, no hardware needed.

#include "cli/write_command.h"

namespace zorvane::cli {

// Starts the built-in simulated controller on a pseudo-terminal, writes the image to it through
// the real serial port code, then checks that the controller received the image byte for byte.
int RunSimulatedWrite(WriteOptions options);

}  // namespace zorvane::cli
