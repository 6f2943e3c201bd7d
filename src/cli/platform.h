#pragma once
// What the command line needs from the system, one file per platform.

#include <cstdio>
#include <string>
#include <vector>

namespace zorvane::cli {

struct SerialDevice {
    std::string name;    // what --port takes
    std::string detail;  // where it leads or what it is, may be empty
};

// The serial devices the system knows, in a stable order.
std::vector<SerialDevice> ListSerialPorts();

// The arguments as UTF-8, whatever the system's own code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool IsTerminal(FILE* stream);

// Lets stdout carry raw bytes (no newline translation).
void SetBinaryOutput(FILE* stream);

}  // namespace zorvane::cli
