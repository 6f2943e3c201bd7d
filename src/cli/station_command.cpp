// zorvane-cli station: a controller put on a bay's fixture is written by itself, once.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/command.h"
#include "cli/mqtt_options.h"
#include "text/process_secret.h"
#include "release/release_keys.h"
#include "service/service_manager.h"
#include "station/station_config.h"
#include "cli/station_display.h"
#include "board/board.h"
#include "station/scanner_input.h"
#include "station/service_status.h"
#include "station/station.h"
#include "station/stop_requests.h"
#include "station/unit_labels.h"
#include "link/net_address.h"
#include "mqtt/mqtt_settings.h"
#include "mqtt/record_spool.h"
#include "mqtt/station_publisher.h"
#include "records/host_name.h"
#include "text/console.h"
#include "writer/exit_codes.h"
#include "zorvane_version.h"

namespace zorvane::cli {

namespace {

// The lines typed on standard input (Enter, or a scanner's labels), read by a thread of their
// own, since a read of a console blocks. It is left to end with the process: nothing else reads
// the input.
class ConsoleInput final : public StationInput {
  public:
    // With readLines false no thread starts and ended stays false: TakeEnters then gives 0 and
    // TakeLines true for as long as the object lives, so an unread input is never mistaken for one
    // that has ended.
    explicit ConsoleInput(bool readLines) {
        if (readLines) {
            // The thread holds its own reference to lines_ and not this. It may still be blocked
            // in getc when the ConsoleInput is destroyed, and would otherwise write into freed
            // memory.
            std::thread([lines = lines_] {
                ScannedLines scanned("\n");
                std::string line;
                // c is an int, so that EOF stays distinct from every byte getc can return; it is
                // narrowed to char only after that test.
                for (int c = std::getc(stdin); c != EOF; c = std::getc(stdin)) {
                    if (scanned.Add(static_cast<char>(c), line)) {
                        std::lock_guard<std::mutex> lock(lines->mutex);
                        lines->text.push_back(std::move(line));
                        lines->count.fetch_add(1);
                    }
                }
                // The last text and ended are set under one lock. TakeLines holds the same lock,
                // so it cannot see the input as ended while the final line is still on its way.
                std::lock_guard<std::mutex> lock(lines->mutex);
                if (std::string last = scanned.TakeRest(); !last.empty()) {
                    lines->text.push_back(std::move(last));  // the last line, without its newline
                }
                lines->ended = true;
            }).detach();
        }
    }

    int StopRequests() override { return StopRequestCount(); }

    // Reads and clears the count in one step, so a line that arrives meanwhile is kept for the
    // next call. After three lines it returns 3, then 0 while the input is open, and -1 once it
    // has ended. Text is not touched here: lines and count are drained separately.
    int TakeEnters() override {
        const int count = lines_->count.exchange(0);
        if (count == 0 && lines_->ended.load()) {
            return -1;
        }
        return count;
    }

    // Appends to taken, leaving what the caller had in it. The call that hands over the last
    // labels still returns true; false comes only when the input has ended and taken is empty, so
    // no label is lost at the end of input.
    bool TakeLines(std::vector<std::string>& taken) override {
        std::lock_guard<std::mutex> lock(lines_->mutex);
        for (std::string& line : lines_->text) {
            taken.push_back(LabelOfLine(std::move(line)));
        }
        lines_->text.clear();
        return !(taken.empty() && lines_->ended.load());
    }

  private:
    // Shared by the reading thread and the station's calls. mutex guards text; count and ended are
    // atomic because TakeEnters reads them without the lock.
    struct Lines {
        std::atomic<int> count{0};
        std::atomic<bool> ended{false};
        std::mutex mutex;
        std::vector<std::string> text;  // whole lines not yet taken (--unit scan)
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// A named bay's network port passes the check that --port gives a port alone.
bool CheckNetworkPort(const std::string& port, std::string& error) {
    return !IsNetworkPortName(port) || ParseNetAddress(port, &error).has_value();
}

// The parser writes into these fields through references, and RunStation turns them into station
// and the publisher's options. The CLI pointers are borrowed from the app, which must outlive the
// run.
struct StationCommandOptions {
    StationOptions station;
    std::vector<std::string> ports;  // as given: NAME=PORT or PORT
    std::string reportPath;
    int settleMs = 500;
    std::string start = "plug";
    bool quiet = false;
    std::string web;  // the board's address
    // Kept because the text alone cannot tell --web "" from no --web at all: the option's count
    // can.
    CLI::Option* webOption = nullptr;
    MqttCommandLine mqtt;                 // url empty: no broker
    std::string unit;                     // "scan", or empty
    std::string unitPattern;              // empty: none
    std::vector<std::string> unitValues;  // NAME=SOURCE
    std::string scanner;       // the scanner's serial port; empty: labels on standard input
    std::string releaseTopic;  // empty: the image file
    std::vector<std::string> releaseKeys;
    bool printConfig = false;
    const CLI::App* app = nullptr;
    const CLI::Option* image = nullptr;
};

// Checks the options in stages and returns at the first problem. Only then does it open the
// report, prepare the station, start the board and the publisher, and run. Meant for one run per
// parse: bays and unit values are appended to options.station, so a second call would add them
// twice.
int RunStation(StationCommandOptions& options) {
    // Before anything is opened or taken from the environment: printing touches no bay.
    if (options.printConfig) {
        std::string text, error;
        if (!StationConfigText(*options.app, *options.image, text, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
        std::fputs(text.c_str(), stdout);
        return EXIT_OK;
    }
    WebAddress web;
    // Given, even empty, it must name an address: a board asked for is never left out quietly.
    const bool serveBoard = options.webOption->count() > 0;
    if (serveBoard) {
        std::string error;
        if (!ParseWebAddress(options.web, web, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    // Taken out of the environment in any case: no writer process inherits it.
    const std::optional<std::string> password = TakeMqttPassword();
    StationPublisherOptions publishing;
    // Without a broker a password file may be given only empty: a service's password credential
    // left unset.
    if (options.mqtt.url.empty() && !options.mqtt.passwordFile.empty()) {
        std::optional<std::string> unused;
        std::string error;
        // An empty file leaves unused unset and the start goes on. A file that cannot be read and
        // one that does hold a password both end here, each with its own message.
        if (!ReadMqttPasswordFile(options.mqtt.passwordFile, unused, error) || unused) {
            std::fprintf(stderr, "%s\n",
                         unused ? "--mqtt-password-file needs --mqtt." : error.c_str());
            return EXIT_USAGE;
        }
    }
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
        std::vector<std::string> warnings;
        // The build check comes second because it looks at the settings that MakeMqttSettings has
        // just filled; error belongs to whichever of the two failed. Warnings are printed only
        // when both pass, and do not stop the start.
        if (!MakeMqttSettings(options.mqtt, password, publishing.host,
                              StationKey(options.reportPath), publishing.settings,
                              publishing.prefix, error, warnings) ||
            !CheckMqttBuild(publishing.settings, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
        for (const std::string& warning : warnings) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        // The publisher's folders are derived from the report's path, so two stations with
        // different reports do not share them. For line1.jsonl the refused folder is
        // line1.jsonl.refused.
        publishing.reportPath = options.reportPath;
        publishing.spoolFolder = RecordSpool::FolderFor(options.reportPath);
        publishing.refusedFolder = options.reportPath + ".refused";
        publishing.version = ZORVANE_VERSION_STRING;
    }
    StationOptions& station = options.station;
    // Equal means both empty or both given, and either is an error: exactly one source of the
    // image is allowed. Which message fits then follows from image alone.
    if (options.releaseTopic.empty() == station.image.empty()) {
        std::fprintf(stderr, station.image.empty()
                                 ? "Give the image FILE, or --release TOPIC to follow releases.\n"
                                 : "Give the image FILE or --release TOPIC, not both.\n");
        return EXIT_USAGE;
    }
    if (!options.releaseTopic.empty()) {
        if (options.releaseKeys.empty()) {
            std::fprintf(stderr,
                         "--release needs --release-key PUB.pem: a release is taken only "
                         "when its signature holds for one of them.\n");
            return EXIT_USAGE;
        }
        // + and # are MQTT's wildcards: a subscription with one could match several topics, while
        // the station follows a single release.
        if (options.releaseTopic.find_first_of("+#") != std::string::npos) {
            std::fprintf(stderr, "--release %s: one topic, without wildcards.\n",
                         options.releaseTopic.c_str());
            return EXIT_USAGE;
        }
        int code = EXIT_OK;
        std::string error;
        std::optional<std::vector<ReleaseKey>> keys =
            ReadReleaseKeys(options.releaseKeys, code, error);
        if (!keys) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return code;
        }
        // The one link between publisher and station for releases: the callbacks below put
        // documents in, and the station holds the same inbox. Shared ownership keeps it alive for
        // whichever side lets go last. A document over the limit is passed on by its size alone.
        auto inbox = std::make_shared<ReleaseInbox>();
        station.releases =
            StationReleases{options.releaseTopic, std::move(*keys), options.reportPath + ".release",
                            options.reportPath, inbox};
        publishing.releaseTopic = options.releaseTopic;
        publishing.release = [inbox](const std::string& text) { inbox->Put(text); };
        publishing.releaseLimit = RELEASE_DOCUMENT_LIMIT;
        publishing.releaseOversize = [inbox](size_t size) { inbox->PutOversize(size); };
    }
    // Placed after both sources of a password have been read, the environment and the file; any
    // earlier, one given by file would be missed.
    if (password || publishing.settings.password) {
        ProtectProcessSecret();
    }
    station.settle = std::chrono::milliseconds(options.settleMs);
    station.start = options.start == "enter" ? StationStart::Enter : StationStart::Plug;
    std::string error;
    // Each bay is first checked alone, split into name and port before the port is examined.
    // CheckBays then judges the finished list, for what can only be seen with the bays side by
    // side.
    for (const std::string& text : options.ports) {
        StationBay bay;
        if (!ParseBay(text, bay, error) || !CheckNetworkPort(bay.port, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
        station.bays.push_back(bay);
    }
    if (!CheckBays(station.bays, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (station.start == StationStart::Plug) {
        for (const StationBay& bay : station.bays) {
            if (IsNetworkPortName(bay.port)) {
                std::fprintf(stderr,
                             "A network port cannot be seen being plugged: use --start enter for "
                             "%s.\n",
                             bay.port.c_str());
                return EXIT_USAGE;
            }
        }
    }
    // Set before the unit values are read, since a label source is accepted only when this is
    // true.
    station.unitScan = options.unit == "scan";
    if (!options.scanner.empty()) {
        if (IsNetworkPortName(options.scanner)) {
            std::fprintf(stderr, "--scanner %s: a scanner is a serial device on this computer.\n",
                         options.scanner.c_str());
            return EXIT_USAGE;
        }
        // Needs the bays parsed above: options.ports still holds NAME=PORT, which would not equal
        // a bare port name.
        for (const StationBay& bay : station.bays) {
            if (bay.port == options.scanner) {
                std::fprintf(stderr, "--scanner %s is the port of bay %s.\n",
                             options.scanner.c_str(), bay.name.c_str());
                return EXIT_USAGE;
            }
        }
    }
    // Compiled once at start, so a bad expression ends the command before a board is touched.
    // Without the option unitPattern stays unset.
    if (!options.unitPattern.empty()) {
        station.unitPattern = UnitPattern::Make(options.unitPattern, error);
        if (!station.unitPattern) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    for (const std::string& text : options.unitValues) {
        UnitValueSource source;
        if (!ParseUnitValueSource(text, source, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
        // Only a label source depends on scanning; range and list sources pass without --unit
        // scan, which is why the option itself does not require it.
        if (source.kind == UnitValueSource::Kind::Label && !station.unitScan) {
            std::fprintf(stderr, "--unit-value %s: a label comes from --unit scan.\n",
                         text.c_str());
            return EXIT_USAGE;
        }
        station.unitValues.push_back(source);
    }
    // What was taken is kept beside the report, held by one station as the report's spool is.
    station.unitValuesState = options.reportPath.empty() ? "" : options.reportPath + ".values";
    // Declared before the station and the publisher so that it is destroyed after them:
    // station.records is a plain pointer to it.
    std::unique_ptr<RecordsFile> records;
    if (!OpenRecordsFile(options.reportPath, records)) {
        return EXIT_USAGE;
    }
    station.records = records.get();
    int code = EXIT_OK;
    std::string message;
    // Comes before the board and the publisher because both are started on running->Status(). On
    // failure code and message say why, and neither has been started.
    std::unique_ptr<Station> running = Station::Prepare(station, code, message);
    if (!running) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return code;
    }
    // Served from before the first bay is touched until the summary has been printed.
    std::unique_ptr<Board> board;
    if (serveBoard) {
        // Start gives null when the board cannot be served, and that ends the command: the station
        // does not run on without a board that was asked for.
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
        bool inUse = false;
        publisher = StationPublisher::Start(publishing, running->Status(), message, &inUse);
        if (!publisher) {
            std::fprintf(stderr, "%s\n", message.c_str());
            // Another station on this report is a conflict of configuration, as on a bay.
            return inUse ? EXIT_USAGE : EXIT_FILE_ERROR;
        }
        // Attached only once the publisher has started, and before Run, so that the run's records
        // reach it from the first one on. records keeps a plain pointer and does not own the
        // publisher.
        records->CopyTo(publisher.get());
        std::fprintf(stderr, "MQTT: %s, topics under %s/\n",
                     FormatMqttUrl(publishing.settings.address).c_str(), publishing.prefix.c_str());
    }
    // Before Run, which learns of stop requests through the input's StopRequests, a count and not
    // a flag.
    CatchStopRequests();
    // The live view needs a terminal: with output sent to a file or pipe it is off even without
    // --quiet.
    StationDisplay display(IsTerminal(stdout) && !options.quiet);
    ServiceStatusView view(display, TellServiceManager);
    // With a scanner of its own, standard input is not read at all: a service has none.
    std::unique_ptr<StationInput> input;
    if (!options.scanner.empty()) {
        input = std::make_unique<ScannerInput>(options.scanner);
    } else {
        // Standard input is read for either purpose, Enter or labels. A station that starts on
        // plug and does not scan leaves it alone.
        input = std::make_unique<ConsoleInput>(station.start == StationStart::Enter ||
                                               station.unitScan);
    }
    code = running->Run(view, *input);
    // Stop comes first, while the records file still knows the publisher; then the pointer is
    // cleared, since the publisher is destroyed before records when this function returns. The
    // exit code stays that of the run, whatever becomes of the publishing.
    if (publisher) {
        publisher->Stop();
        records->CopyTo(nullptr);
    }
    return code;
}

}  // namespace

// Only declares the options; nothing is opened until the returned command is run. The order
// matters in places, as needs and excludes refer to options that must already exist.
Command AddStationCommand(CLI::App& app) {
    auto options = std::make_shared<StationCommandOptions>();
    auto* station = app.add_subcommand(
        "station", "Write each controller put on a bay by itself, once, until stopped (Ctrl-C)");
    auto* image = station->add_option("FILE", options->station.image,
                                      "Image file, read once at start (or --release)");
    options->app = station;
    options->image = image;
    AddConfigOption(*station, *image);
    station
        ->add_flag("--print-config", options->printConfig,
                   "Print the settings in effect as a file for --config (the password left "
                   "out) and exit, touching no bay")
        ->configurable(false);
    // Checked once split into name and port (RunStation), as "A1=rfc2217://..." holds "://".
    station
        ->add_option("--port", options->ports,
                     "A bay's port, NAME=PORT to give the bay a short name (A1=...): a serial "
                     "device (best a /dev/serial/by-path link, COMn on Windows), or "
                     "rfc2217://HOST:PORT or socket://HOST:PORT with --start enter; repeat for "
                     "more")
        ->allow_extra_args(false)  // one a use: FILE may follow, not be taken as a bay
        ->required()
        ->type_name("[NAME=]PORT");
    station->add_option("--report", options->reportPath,
                        "Append one JSON line per board written to FILE, as write --report does");
    station
        ->add_option("--settle", options->settleMs,
                     "Milliseconds a port must stay present before its board is written")
        ->check(CLI::Range(0, 60000))
        ->default_val(500);
    // The parser admits only these two words, so RunStation can compare with "enter" and take the
    // rest as plug.
    station
        ->add_option("--start", options->start,
                     "plug: write when a bay's port appears; enter: write every bay at each "
                     "line on standard input")
        ->check(CLI::IsMember({"plug", "enter"}))
        ->default_val("plug");
    station->add_option("--count", options->station.count, "Stop once N boards have passed")
        ->check(CLI::Range(1u, 1000000000u));
    AddReleasedOption(*station, options->station.released);
    // The parser refuses FILE together with --release. That one of them is given at all cannot be
    // said here, so RunStation checks it.
    CLI::Option* release =
        station
            ->add_option("--release", options->releaseTopic,
                         "Instead of FILE: write the newest signed release published on TOPIC of "
                         "the --mqtt broker, kept beside the report (REPORT.release) for a start "
                         "without the broker")
            ->type_name("TOPIC")
            ->excludes(image);
    station
        ->add_option("--release-key", options->releaseKeys,
                     "With --release: a release is taken only when its signature holds for one "
                     "of these Ed25519 public keys; repeat for more (a change of keys)")
        ->type_name("PUB.pem")
        ->allow_extra_args(false)
        ->needs(release);
    station->add_flag("-q,--quiet", options->quiet, "No live view of the bays, event lines only");
    options->webOption =
        station->add_option("--web", options->web,
                            "Show the bays on a web page (read-only) at ADDRESS: PORT serves on "
                            "127.0.0.1, IPv4:PORT or [IPv6]:PORT (0.0.0.0:PORT: every address, for "
                            "the line's screens); port 0 takes a free one");
    options->webOption->type_name("ADDRESS");
    // Also adds --mqtt-topic and --mqtt-password-file, which are looked up by name below, so this
    // call has to precede those lines.
    CLI::Option* mqtt =
        AddMqttOptions(
            *station, options->mqtt,
            "Publish the station's status, state and records to the plant's MQTT broker at "
            "mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, TLS); needs --report",
            "Topics go under PREFIX instead of zorvane/LINE/station/NAME (an earlier "
            "station's own, as plant/line3/station2)")
            ->type_name("URL");
    station
        ->add_option("--mqtt-line", options->mqtt.line,
                     "The station's line: its topics go under zorvane/LINE/station/NAME, NAME its "
                     "--mqtt-user (default: the host name and 8 hex digits from the report's "
                     "path), LINE by default \"" +
                         std::string(DEFAULT_LINE) + "\"")
        ->type_name("LINE")
        ->needs(mqtt)
        ->excludes("--mqtt-topic");
    // Set here and not where --release is declared, because the broker's option did not exist yet
    // at that point.
    release->needs(mqtt);
    // An empty one is allowed without a broker (RunStation): a service passes its credential
    // whether or not the settings name a broker.
    station->get_option("--mqtt-password-file")->remove_needs(mqtt);
    // Kept as a pointer because --scanner, --unit-pattern and --unit-repeat each require it. With
    // "scan" as the one accepted word, an absent option leaves the text empty and scanning off.
    auto* unit =
        station
            ->add_option("--unit", options->unit,
                         "scan: every write waits for its unit's label, a line on standard input "
                         "(a barcode scanner typing into the station's terminal), recorded as "
                         "\"unit\"")
            ->check(CLI::IsMember({"scan"}))
            ->type_name("scan");
    station
        ->add_option("--scanner", options->scanner,
                     "With --unit scan: the labels come from a barcode scanner in its USB-serial "
                     "(CDC) mode on PORT (a device or a /dev/serial/by-id link, COMn on "
                     "Windows), one a line, and standard input is not read; unplugged, it is "
                     "waited for")
        ->type_name("PORT")
        ->needs(unit);
    station
        ->add_option("--unit-pattern", options->unitPattern,
                     "With --unit scan: a label must match REGEX whole (RE2 syntax), or it is "
                     "refused")
        ->type_name("REGEX")
        ->needs(unit);
    station
        ->add_option("--unit-value", options->unitValues,
                     "Where a release's unit field gets each unit's value, NAME=SOURCE: label "
                     "(the scanned label), range:FIRST-LAST (numbers or MAC addresses) or "
                     "list:FILE (a value a line, in order); each value given once, kept in "
                     "REPORT.values; repeatable")
        ->type_name("NAME=SOURCE");
    station
        ->add_flag("--unit-repeat", options->station.unitRepeat,
                   "With --unit scan: a unit already written in this run may be written again")
        ->needs(unit);
    // The lambda's copy of the shared pointer keeps the options alive after this function returns:
    // the parser fills them later, and the run reads them later still.
    return {station, [options] { return RunStation(*options); }};
}

}  // namespace zorvane::cli
