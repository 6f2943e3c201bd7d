#pragma once
// Another run of this very program, whose output comes back through a pipe; one file per platform.

#include <memory>
#include <string>
#include <vector>

namespace zorvane {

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

}  // namespace zorvane
