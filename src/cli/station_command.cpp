// zorvane-cli station: a controller put on a bay's fixture is written by itself, once.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "cli/command.h"
#include "cli/station_display.h"
#include "board/board.h"
#include "station/station.h"
#include "station/stop_requests.h"
#include "link/net_address.h"
#include "mqtt/mqtt_settings.h"
#include "mqtt/record_spool.h"
#include "mqtt/station_publisher.h"
#include "records/host_name.h"
#include "text/console.h"
#include "text/environment.h"
#include "writer/exit_codes.h"
#include "zorvane_version.h"

namespace zorvane::cli {

namespace {

// The lines typed on standard input, counted by a thread of their own, since a read of a console
// blocks. It is left to end with the process: nothing else reads the input.
class ConsoleInput final : public StationInput {
  public:
    explicit ConsoleInput(bool readLines) {
        if (readLines) {
            std::thread([lines = lines_] {
                char buffer[256];
                while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
                    // A line longer than the buffer arrives in pieces; its newline ends it once.
                    if (std::strchr(buffer, '\n') != nullptr) {
                        lines->count.fetch_add(1);
                    }
                }
                lines->ended = true;
            }).detach();
        }
    }

    int StopRequests() override { return StopRequestCount(); }

    int TakeEnters() override {
        const int count = lines_->count.exchange(0);
        if (count == 0 && lines_->ended.load()) {
            return -1;
        }
        return count;
    }

  private:
    struct Lines {
        std::atomic<int> count{0};
        std::atomic<bool> ended{false};
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

struct StationCommandOptions {
    StationOptions station;
    std::string reportPath;
    int settleMs = 500;
    std::string start = "plug";
    bool quiet = false;
    std::string web;       // the board's address; empty: no board
    MqttCommandLine mqtt;  // url empty: no broker
};

// The password comes from the environment or a file, never from the command line, where any
// user of the machine could read it.
constexpr const char* PASSWORD_VARIABLE = "ZORVANE_MQTT_PASSWORD";

int RunStation(StationCommandOptions& options) {
    WebAddress web;
    if (!options.web.empty()) {
        std::string error;
        if (!ParseWebAddress(options.web, web, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    // Taken out of the environment in any case: no writer process inherits it.
    const std::optional<std::string> password = TakeEnvironmentVariable(PASSWORD_VARIABLE);
    StationPublisherOptions publishing;
    if (!options.mqtt.url.empty()) {
        std::string error;
        if (options.reportPath.empty()) {
            std::fprintf(stderr,
                         "--mqtt needs --report FILE: the file stays the record of truth, and "
                         "what the broker has not yet taken waits beside it.\n");
            return EXIT_USAGE;
        }
        if (!StationPublisher::Available()) {
            std::fprintf(stderr, "This build of zorvane-cli has no MQTT client.\n");
            return EXIT_USAGE;
        }
        publishing.host = HostName();
        if (!MakeMqttSettings(options.mqtt, password, publishing.host, publishing.settings,
                              publishing.prefix, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
        publishing.spoolFolder = RecordSpool::FolderFor(options.reportPath);
        publishing.version = ZORVANE_VERSION_STRING;
    }
    StationOptions& station = options.station;
    station.settle = std::chrono::milliseconds(options.settleMs);
    station.start = options.start == "enter" ? StationStart::Enter : StationStart::Plug;
    for (size_t i = 0; i < station.ports.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (station.ports[i] == station.ports[j]) {
                std::fprintf(stderr, "Each --port is one bay: %s is named twice.\n",
                             station.ports[i].c_str());
                return EXIT_USAGE;
            }
        }
    }
    if (station.start == StationStart::Plug) {
        for (const std::string& port : station.ports) {
            if (IsNetworkPortName(port)) {
                std::fprintf(stderr,
                             "A network port cannot be seen being plugged: use --start enter for "
                             "%s.\n",
                             port.c_str());
                return EXIT_USAGE;
            }
        }
    }
    std::unique_ptr<RecordsFile> records;
    if (!OpenRecordsFile(options.reportPath, records)) {
        return EXIT_USAGE;
    }
    station.records = records.get();
    int code = EXIT_OK;
    std::string message;
    std::unique_ptr<Station> running = Station::Prepare(station, code, message);
    if (!running) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return code;
    }
    // Served from before the first bay is touched until the summary has been printed.
    std::unique_ptr<Board> board;
    if (!options.web.empty()) {
        board = Board::Start(web, running->Status(), message);
        if (!board) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return EXIT_USAGE;
        }
        std::fprintf(stderr, "Board: %s%s\n", board->Url().c_str(),
                     IsLoopbackAddress(web.host)
                         ? ""
                         : " (open it by this machine's name or one of its addresses)");
    }
    // Connecting from before the first bay is touched; the last word said after the summary.
    std::unique_ptr<StationPublisher> publisher;
    if (!options.mqtt.url.empty()) {
        publisher = StationPublisher::Start(publishing, running->Status(), message);
        if (!publisher) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return EXIT_FILE_ERROR;
        }
        records->CopyTo(publisher.get());
        std::fprintf(stderr, "MQTT: %s, topics under %s/\n",
                     FormatMqttUrl(publishing.settings.address).c_str(), publishing.prefix.c_str());
    }
    CatchStopRequests();
    StationDisplay display(IsTerminal(stdout) && !options.quiet);
    ConsoleInput input(station.start == StationStart::Enter);
    code = running->Run(display, input);
    if (publisher) {
        publisher->Stop();
        records->CopyTo(nullptr);
    }
    return code;
}

}  // namespace

Command AddStationCommand(CLI::App& app) {
    auto options = std::make_shared<StationCommandOptions>();
    auto* station = app.add_subcommand(
        "station", "Write each controller put on a bay by itself, once, until stopped (Ctrl-C)");
    station->add_option("FILE", options->station.image, "Image file, read once at start")
        ->required();
    AddPortOption(*station, options->station.ports,
                  "A bay's port: a serial device (best a /dev/serial/by-path link, COMn on "
                  "Windows), or rfc2217://HOST:PORT or socket://HOST:PORT with --start enter; "
                  "repeat for more")
        ->required();
    station->add_option("--report", options->reportPath,
                        "Append one JSON line per board written to FILE, as write --report does");
    station
        ->add_option("--settle", options->settleMs,
                     "Milliseconds a port must stay present before its board is written")
        ->check(CLI::Range(0, 60000))
        ->default_val(500);
    station
        ->add_option("--start", options->start,
                     "plug: write when a bay's port appears; enter: write every bay at each "
                     "line on standard input")
        ->check(CLI::IsMember({"plug", "enter"}))
        ->default_val("plug");
    station->add_option("--count", options->station.count, "Stop once N boards have passed")
        ->check(CLI::Range(1u, 1000000000u));
    AddReleasedOption(*station, options->station.released);
    station->add_flag("-q,--quiet", options->quiet, "No live view of the bays, event lines only");
    station
        ->add_option("--web", options->web,
                     "Show the bays on a web page (read-only) at ADDRESS: PORT serves on "
                     "127.0.0.1, IPv4:PORT or [IPv6]:PORT (0.0.0.0:PORT: every address, for "
                     "the line's screens); port 0 takes a free one")
        ->type_name("ADDRESS");
    auto* mqtt =
        station
            ->add_option("--mqtt", options->mqtt.url,
                         "Publish the station's status, state and records to the plant's MQTT "
                         "broker at mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, "
                         "TLS); needs --report")
            ->type_name("URL");
    station
        ->add_option("--mqtt-topic", options->mqtt.topic,
                     "Topics go under PREFIX (default zorvane/<host name>)")
        ->type_name("PREFIX")
        ->needs(mqtt);
    station->add_option("--mqtt-user", options->mqtt.user, "The broker's user name")
        ->type_name("NAME")
        ->needs(mqtt);
    station
        ->add_option("--mqtt-password-file", options->mqtt.passwordFile,
                     "The password is the first line of FILE (or ZORVANE_MQTT_PASSWORD in the "
                     "environment; never on the command line)")
        ->type_name("FILE")
        ->needs(mqtt);
    station
        ->add_option("--mqtt-ca", options->mqtt.caFile,
                     "mqtts: check the broker's certificate against the CAs in FILE (default: the "
                     "system's)")
        ->type_name("FILE")
        ->needs(mqtt);
    station
        ->add_option("--mqtt-cert", options->mqtt.certFile,
                     "mqtts: the station's own certificate, with --mqtt-key")
        ->type_name("FILE")
        ->needs(mqtt);
    station->add_option("--mqtt-key", options->mqtt.keyFile, "mqtts: the key of --mqtt-cert")
        ->type_name("FILE")
        ->needs(mqtt);
    return {station, [options] { return RunStation(*options); }};
}

}  // namespace zorvane::cli
