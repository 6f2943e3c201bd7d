#pragma once
// What the command line needs from the system, one file per platform.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/port.h"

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

// What the user can do about a port that would not open, in a few lines (no trailing newline).
std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure);

// The part of that explanation both systems share: the port is missing; these ones exist.
std::string DescribeMissingPort(const std::string& port);

// A copy of this program running with other arguments; its stdout and stderr come back
// together through one pipe.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    // Null when the program cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args);
    // Blocks for the next output; false once the child has closed its end.
    virtual bool Read(std::string& chunk) = 0;
    // Waits for the child to end and returns its exit code.
    virtual int Wait() = 0;
};

}  // namespace zorvane::cli
