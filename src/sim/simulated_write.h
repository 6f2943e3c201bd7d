#pragma once
// zorvane-cli write --simulate: a whole write to a simulated controller, no hardware needed.

#include <functional>
#include <string>

namespace zorvane {

struct SimulatedWriteOptions {
    bool announce = true;  // name the controller's device on stderr
    // The write of the image onto port, the controller's device; its exit code.
    std::function<int(const std::string& port)> write;
};

// Starts the built-in simulated controller on a pseudo-terminal, writes the image to it through
// the real serial port code, then checks that the controller received the image byte for byte.
int RunSimulatedWrite(const SimulatedWriteOptions& options);

}  // namespace zorvane
