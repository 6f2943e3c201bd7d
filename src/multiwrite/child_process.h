#pragma once
// Another run of this very program, whose output comes back through a pipe; one file per platform.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane {

// How a child process ended.
struct ProcessEnd {
    int code = -1;  // its exit code (on Linux 128 + the signal's number when a signal ended it)
    // How it was ended from outside, after "the writer process ": "was ended by signal 9
    // (SIGKILL)" on Linux, empty for an exit of its own. Windows cannot tell the two apart and
    // always says "ended with exit code 0x00000001" (say): a caller whose child reports its own
    // end (a writer's exit event) reads it only when that report is missing.
    std::string abnormal;
};

// A copy of this program running with other arguments; its stdout and stderr come back
// together through one pipe. It ends when this process does, however this process ends (a
// SIGKILL, the OOM killer, a Windows job closed with the last handle): on Linux the thread that
// starts it must live as long as it does, since the parent-death signal follows that thread.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    // Whether Ctrl-C at the console reaches the child too (Shared), or the parent alone (Own: the
    // child gets a process group of its own, and the parent decides when it ends).
    enum class Signals { Shared, Own };

    // Null when the program cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                               Signals signals = Signals::Shared);
    // Blocks for the next output; false once the child has closed its end.
    virtual bool Read(std::string& chunk) = 0;
    // Waits for the child to end and says how it ended.
    virtual ProcessEnd Wait() = 0;
    // Ends the child at once, from any thread; nothing once it has been waited for.
    virtual void Stop() = 0;
};

// Reads the child's output to its end and hands it on line by line, without the newline or a CR
// before it; a last line without a newline counts too. Returns once the child has closed its end.
void ReadLines(ChildProcess& child, const std::function<void(const std::string& line)>& onLine);

}  // namespace zorvane
