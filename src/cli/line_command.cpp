// zorvane-cli line: every station of a line on one page, from the plant's broker alone.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "board/board.h"
#include "board/web_address.h"
#include "cli/command.h"
#include "cli/mqtt_options.h"
#include "mqtt/mqtt_reason.h"
#include "lineview/line_filter.h"
#include "lineview/line_page.h"
#include "lineview/line_state.h"
#include "records/record_id.h"
#include "station/stop_requests.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

struct LineCommandOptions {
    MqttCommandLine mqtt;
    std::string web;
};

// Checks the web address, the filter and the broker options first, then starts the page, then the
// client. Until a stop request comes, this thread only waits while the client's callbacks feed the
// LineState.
int RunLine(LineCommandOptions& options) {
    std::string error;
    WebAddress web;
    if (!ParseWebAddress(options.web, web, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    // The filter is checked here; the settings below want a station's prefix, which the view
    // does not publish under.
    const std::string filter =
        options.mqtt.topic.empty() ? DEFAULT_LINE_FILTER : options.mqtt.topic;
    if (!CheckLineFilter(filter, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    // Only this copy loses its topic; the filter chosen above is what gets subscribed to.
    MqttCommandLine given = options.mqtt;
    given.topic.clear();
    MqttSettings settings;
    if (!MakeClientSettings(given, settings)) {
        return EXIT_USAGE;
    }
    // Views come and go, several at once: each its own session, nothing kept at the broker.
    settings.clientId = "zorvane-line:" + NewRecordId();
    // A will is what the broker publishes when a client's connection is lost. The view publishes
    // nothing of its own, so it leaves none.
    settings.will.reset();

    // Declared before the board and the client, so it is destroyed after both: the client's
    // callbacks hold a reference to it.
    LineState line(filter);
    std::unique_ptr<Board> board = Board::Start(web, line, LinePage(), error);
    if (!board) {
        std::fprintf(stderr, "%s\n", error.c_str());
        // A page that cannot be served counts as a usage error, since its address came from --web;
        // a client that cannot be created, below, is an internal failure.
        return EXIT_USAGE;
    }
    std::unique_ptr<MqttClient> client = MqttClient::Create(settings, error);
    if (!client) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_INTERNAL;
    }
    // Both handlers and the subscriptions are set before Start, so the first connection and the
    // first retained messages already find them in place.
    client->OnConnection([&line](const MqttConnectionEvent& event) {
        const std::string text = MqttConnectionText(event);
        std::fprintf(stderr, "MQTT: %s\n", text.c_str());
        line.SetBroker(text);
    });
    client->OnMessage([&line](const std::string& topic, const std::string& payload, bool retained) {
        // Every message is checked as it is taken; should anything still throw, that one message
        // is lost, never the view.
        try {
            std::string notice;
            line.Take(topic, payload, retained, std::chrono::system_clock::now(), &notice);
            if (!notice.empty()) {
                std::fprintf(stderr, "Line view: %s\n", notice.c_str());
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Line view: a message was ignored (%s)\n", error.what());
        }
    });
    // One subscription for each kind of message: the filter zorvane/LINE/station/+ becomes
    // zorvane/LINE/station/+/status, then /state and /records.
    for (const char* kind : {"/status", "/state", "/records"}) {
        client->Subscribe(filter + kind, 1);
    }
    std::fprintf(stderr, "Line view: %s%s\n", board->Url().c_str(),
                 IsLoopbackAddress(web.host)
                     ? ""
                     : " (open it by this machine's name or one of its addresses)");
    // Set up before the client starts, so a stop request made while it connects is counted and
    // ends the loop at its first test.
    CatchStopRequests();
    client->Start();
    while (StopRequestCount() == 0) {
        // The pause bounds how long a stop request waits to be noticed, about a tenth of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The client, which feeds the line, is stopped before the line is closed.
    client->Stop(std::chrono::milliseconds(0));
    line.Close();
    return EXIT_OK;
}

}  // namespace

Command AddLineCommand(CLI::App& app) {
    // Shared with the lambda returned below, because parsing and running both happen after this
    // function has returned.
    auto options = std::make_shared<LineCommandOptions>();
    auto* command = app.add_subcommand(
        "line", "Show every station of a line on one web page, from the plant's MQTT broker");
    // AddMqttOptions returns --mqtt itself, so required() applies to the broker's URL and the
    // other broker options stay optional.
    AddMqttOptions(*command, options->mqtt,
                   "The plant's MQTT broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] "
                   "(8883, TLS)",
                   "The stations to show, a topic filter over their prefixes (default "
                   "zorvane/+/station/+, every line; one line: zorvane/LINE/station/+)")
        ->required();
    // The shared registration calls this value a PREFIX; the help of this subcommand should show a
    // filter.
    command->get_option("--mqtt-topic")->type_name("FILTER");
    command
        ->add_option("--web", options->web,
                     "Serve the page (read-only) at ADDRESS: PORT serves on 127.0.0.1, "
                     "IPv4:PORT or [IPv6]:PORT (0.0.0.0:PORT: every address); port 0 takes a "
                     "free one")
        ->type_name("ADDRESS")
        ->required();
    return {command, [options] { return RunLine(*options); }};
}

}  // namespace zorvane::cli
