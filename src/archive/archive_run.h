#pragma once
// zorvane-cli archive's run: the archive on Linux (the plant server's); elsewhere a message that
// this build has none. One file per platform.

#include <functional>
#include <string>

#include "archive/archive.h"
#include "archive/archive_state.h"
#include "mqtt/mqtt_settings.h"

namespace zorvane {

constexpr const char* DEFAULT_ARCHIVE_ID = "zorvane-archive";

struct ArchiveRunOptions {
    std::string filter;  // over the stations' prefixes; empty: every line's
    std::string db;      // libpq's connection string or URI
    std::string archiveId = DEFAULT_ARCHIVE_ID;
    std::string web;
    // The broker's client settings from the command's options, once the rest is checked; false
    // after saying why (a usage error).
    std::function<bool(MqttSettings&)> broker;
};

// Runs the archive until a stop is asked, its counts in state (served on --web) and shown by
// view; the exit code. end says how the loop ended when it ran (EXIT_OK).
int RunArchiveCommand(const ArchiveRunOptions& options, ArchiveState& state, ArchiveView& view,
                      ArchiveEnd& end);

}  // namespace zorvane
