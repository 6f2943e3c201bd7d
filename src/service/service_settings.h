#pragma once
// What a station run as a Windows service is made of, apart from Windows itself: its name, the
// command line the Service Control Manager keeps for it, and where its log goes.

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane {

// A service's log: rotated once it would pass this size, the newest kept older ones beside it
// (NAME.log.1 the newest, up to NAME.log.5).
constexpr uint64_t kServiceLogBytes = 10u * 1024 * 1024;
constexpr int kServiceLogsKept = 5;

// A service name that is also a file name (its log) and needs no quotes on a command line:
// letters, digits, '.', '-' and '_', starting with a letter or digit, at most 64 characters.
// False with why otherwise.
bool CheckServiceName(const std::string& name, std::string& error);

// The command line kept for a service: the program (an absolute path) run as
// `service run NAME --config CONFIG`.
std::string ServiceCommandLine(const std::string& program, const std::string& name,
                               const std::string& config);

struct ServiceCommand {
    std::string program;
    std::string name;
    std::string config;
};

// The parts of a command line that ServiceCommandLine made for a program named programFile
// (compared without its folder, in any case); none for any other command line.
std::optional<ServiceCommand> ParseServiceCommandLine(const std::string& line,
                                                      const std::string& programFile);

// NAME.log in the report's folder, or in the settings file's folder when the station keeps no
// report. Both paths absolute, in the form of the system they are on.
std::string ServiceLogPath(const std::string& name, const std::string& reportPath,
                           const std::string& configPath);

}  // namespace zorvane
