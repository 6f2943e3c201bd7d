// zorvane-cli archive: every station's records from the plant's broker into PostgreSQL.
#include "cli/archive_run.h"
#include "cli/command.h"
#include "cli/mqtt_options.h"

namespace zorvane::cli {

Command AddArchiveCommand(CLI::App& app) {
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
    return {command, [options] { return RunArchiveCommand(*options); }};
}

}  // namespace zorvane::cli
