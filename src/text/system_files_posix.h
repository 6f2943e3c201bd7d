#pragma once
// Small readers of the system's own files (/dev, /sys, /proc) for the port listing and hints.

#include <string>
#include <vector>

namespace zorvane {

// The names in dir, sorted, without "." and ".."; empty when dir cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// The path with every symbolic link resolved; empty when it does not exist.
std::string ResolvePath(const std::string& path);

// As ResolvePath, for path on the system under root (a test's tree): the result as that system
// names it, root taken off; empty when it does not exist or leads out of root. An empty root is
// this system's own.
std::string ResolvePathUnder(const std::string& root, const std::string& path);

struct SystemProcess {
    std::string pid;
    std::string name;  // its comm
};

// The processes of the system under root ("" for this one), by id.
std::vector<SystemProcess> ListProcesses(const std::string& root);

// Those of processes that have path (as that system names it) open, as fuser finds them: through
// /proc/PID/fd, as far as this user may read another's.
std::vector<SystemProcess> ProcessesWithOpen(const std::string& root,
                                             const std::vector<SystemProcess>& processes,
                                             const std::string& path);

// The first line of a small text file without its newline or trailing blanks; empty on failure.
std::string ReadFirstLine(const std::string& path);

}  // namespace zorvane
