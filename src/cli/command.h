#pragma once
// A subcommand of zorvane-cli: its options, registered on the program's parser, and what it runs
// once they are parsed. Each subcommand lives in a file of its own.

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "records/records_file.h"

namespace zorvane::cli {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;  // the exit code
};

Command AddCheckCommand(CLI::App& app);
Command AddFramesCommand(CLI::App& app);
Command AddPackCommand(CLI::App& app);
Command AddWriteCommand(CLI::App& app);
Command AddPortsCommand(CLI::App& app);
Command AddStationCommand(CLI::App& app);
Command AddRecordsCommand(CLI::App& app);
Command AddLineCommand(CLI::App& app);
Command AddDoctorCommand(CLI::App& app);
Command AddServiceCommand(CLI::App& app);
Command AddReleaseCommand(CLI::App& app);
Command AddArchiveCommand(CLI::App& app);

// --port, repeatable: a serial device or a device server's address. A malformed network address
// is a usage error, found before any port is opened.
CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports,
                           const std::string& description);

// --sha256 HEX: the 64 hex digits of a SHA-256, taken in either case, kept in lower case.
CLI::Option* AddSha256Option(CLI::App& command, std::string& digest,
                             const std::string& description);

// --sha256 HEX: the released image's digest; any other image is refused (exit 2). Taken in either
// case, kept in lower case.
CLI::Option* AddReleasedOption(CLI::App& command, std::string& released);

// --unit LABEL: the label of the unit written, carried by the record. An empty label or one with
// control characters is a usage error.
CLI::Option* AddUnitOption(CLI::App& command, std::optional<std::string>& unit);

// Opens --report's file before any port is touched, so that a run whose records would be lost
// does not start; false (after saying why on stderr) when it cannot be opened. An empty path
// leaves records null.
bool OpenRecordsFile(const std::string& path, std::unique_ptr<RecordsFile>& records);

// Loads and judges an image as a write does; on failure says why on stderr and gives the exit
// code. loaded (if given) is how many bytes the file gave.
std::optional<ImagePlan> LoadAndValidate(const std::string& path, int& exitCode,
                                         size_t* loaded = nullptr);

}  // namespace zorvane::cli
