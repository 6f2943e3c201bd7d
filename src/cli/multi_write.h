#pragma once
// One image to several ports at once: a child process per port, progress and a summary here.

#include <string>
#include <vector>

namespace zorvane::cli {

struct MultiWriteOptions {
    std::string image;
    std::vector<std::string> ports;
    std::string trace;  // per port: the port's name is appended to it
    bool terminal = false;
    bool quiet = false;
};

// Returns 0 when every port ended "...Done", otherwise the largest exit code of the ports.
int RunMultiWrite(const MultiWriteOptions& options);

// The trace file of one port: FILE.<port name with every non-alphanumeric character as '_'>.
std::string PortTracePath(const std::string& trace, const std::string& port);

}  // namespace zorvane::cli
