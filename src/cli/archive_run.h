#pragma once
// zorvane-cli archive: its options, and the run (the archive on Linux; elsewhere a message that
// this build has none), one file per platform.

#include <string>

#include "mqtt/mqtt_settings.h"

namespace zorvane::cli {

constexpr const char* DEFAULT_ARCHIVE_ID = "zorvane-archive";

struct ArchiveCommandOptions {
    MqttCommandLine mqtt;  // its topic is the filter over the stations' prefixes
    std::string db;        // libpq's connection string or URI
    std::string archiveId = DEFAULT_ARCHIVE_ID;
    std::string web;
};

// The exit code.
int RunArchiveCommand(const ArchiveCommandOptions& options);

}  // namespace zorvane::cli
