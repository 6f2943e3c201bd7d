#pragma once
// One image to several ports at once: a child process per port, progress and a summary here.

#include <string>
#include <vector>

#include "cli/production_report.h"

namespace zorvane::cli {

struct MultiWriteOptions {
    std::string image;
    std::vector<std::string> ports;
    std::string trace;  // per port: the port's name is appended to it
    bool terminal = false;
    bool quiet = false;
    ProductionReport* records = nullptr;  // one record per port goes here, null for none
};

// Returns 0 when every port ended "...Done", otherwise the largest exit code of the ports. With
// records, each port's record is appended as soon as its writer has ended, and every port gets
// one even when no writer could start.
int RunMultiWrite(const MultiWriteOptions& options);

// The trace file of one port: FILE.<port name with every non-alphanumeric character as '_'>.
std::string PortTracePath(const std::string& trace, const std::string& port);

}  // namespace zorvane::cli
