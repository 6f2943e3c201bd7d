// zorvane-cli archive: every station's records from the plant's broker into PostgreSQL.
#include <cstdio>

#include "archive/archive_run.h"
#include "cli/archive_display.h"
#include "cli/command.h"
#include "cli/mqtt_options.h"
#include "text/console.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// CLI11 writes these fields while it parses, and they are read only once the command runs. A field
// whose option was not given keeps its initial value: archiveId its default, web an empty string.
struct ArchiveCommandOptions {
    MqttCommandLine mqtt;  // its topic is the filter over the stations' prefixes
    std::string db;        // libpq's connection string or URI
    std::string archiveId = DEFAULT_ARCHIVE_ID;
    std::string web;
};

int RunArchiveCommandLine(const ArchiveCommandOptions& options) {
    // The lambda keeps a reference to options, so options must outlive the run; the closure from
    // AddArchiveCommand holds them for that long.
    ArchiveRunOptions run{options.mqtt.topic, options.db, options.archiveId, options.web,
                          [&options](MqttSettings& settings) {
                              // The settings want a station's prefix, which the archive does not
                              // publish under.
                              MqttCommandLine given = options.mqtt;
                              // Clears the copy only. The filter itself has already gone into run
                              // from options.mqtt.topic.
                              given.topic.clear();
                              return MakeClientSettings(given, settings);
                          }};
    ArchiveState state;
    // The display keeps a reference to state and sets it at every refresh, so state is declared
    // first and destroyed last.
    ArchiveDisplay display(IsTerminal(stdout), state);
    ArchiveEnd end;
    const int code = RunArchiveCommand(run, state, display, end);
    // The summary and the count of records left are printed only after a run that ended well; any
    // other code goes straight back to the caller.
    if (code == EXIT_OK) {
        display.Summary();
        if (end.leftWithBroker > 0) {
            std::printf(
                "%zu received records were not stored (the database refused them): the "
                "broker keeps them for the next start.\n",
                end.leftWithBroker);
        }
    }
    return code;
}

}  // namespace

Command AddArchiveCommand(CLI::App& app) {
    // Shared because CLI11 holds references to the fields and parses after this function has
    // returned. The closure returned below owns a copy of the pointer, which keeps the fields
    // alive through parsing and the run.
    auto options = std::make_shared<ArchiveCommandOptions>();
    auto* command = app.add_subcommand(
        "archive",
        "Keep every station's records from the plant's MQTT broker in PostgreSQL (Linux)");
    AddMqttOptions(*command, options->mqtt,
                   "The plant's MQTT broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] "
                   "(8883, TLS)",
                   "The stations to keep, a topic filter over their prefixes (default "
                   "zorvane/+/station/+, every line); their records are FILTER/records")
        ->required();
    // Must follow AddMqttOptions, which makes the option: get_option throws for a name that the
    // command does not have.
    command->get_option("--mqtt-topic")->type_name("FILTER");
    command
        ->add_option("--db", options->db,
                     "The PostgreSQL database: a libpq connection string or URI (the password "
                     "from PGPASSWORD, ~/.pgpass or a service file, never here)")
        ->type_name("CONNINFO")
        ->required();
    command
        ->add_option("--archive-id", options->archiveId,
                     "The archive's client id at the broker, which its session follows: keep it "
                     "for good (default " +
                         std::string(DEFAULT_ARCHIVE_ID) + ")")
        ->type_name("NAME");
    command
        ->add_option("--web", options->web,
                     "Serve the counts (read-only JSON at /api/state) at ADDRESS: PORT serves on "
                     "127.0.0.1, IPv4:PORT or [IPv6]:PORT; port 0 takes a free one")
        ->type_name("ADDRESS");
    // Nothing runs here; the caller invokes the closure once the options are parsed.
    return {command, [options] { return RunArchiveCommandLine(*options); }};
}

}  // namespace zorvane::cli
