/*
 * Takes the archive from its parsed options to an exit code. The options are checked before
 * anything is started, then one MQTT session is made for the stations' records, with a board for
 * the counts if an address was given. RunArchive works with that session, a function that opens
 * the database, the display and a stop test. Counts reach the board through the ArchiveState,
 * which the display sets at each refresh and which is closed after the run.
 */
#include <cstdio>
#include <memory>

#include "archive/archive.h"
#include "archive/archive_state.h"
#include "mqtt/archive_session.h"
#include "archive/pg_conninfo.h"
#include "archive/record_store.h"
#include "board/board.h"
#include "board/web_address.h"
#include "cli/archive_display.h"
#include "cli/archive_run.h"
#include "cli/mqtt_options.h"
#include "lineview/line_filter.h"
#include "station/stop_requests.h"
#include "text/console.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// The broker's client id: what its session follows, so one that the broker takes as it is.
bool CheckArchiveId(const std::string& id, std::string& error) {
    bool plain = !id.empty() && id.size() <= 200;
    for (const unsigned char c : id) {
        plain = plain && c > 0x20 && c < 0x7f;
    }
    if (!plain) {
        error = "--archive-id: 1 to 200 printable ASCII characters without spaces";
    }
    return plain;
}

}  // namespace

int RunArchiveCommand(const ArchiveCommandOptions& options) {
    std::string error;
    WebAddress web;
    const std::string filter =
        options.mqtt.topic.empty() ? DEFAULT_LINE_FILTER : options.mqtt.topic;
    // The checks stop at the first failure, so error holds that one's message. An empty --web is
    // not parsed, and web then stays unused.
    if ((!options.web.empty() && !ParseWebAddress(options.web, web, error)) ||
        !CheckLineFilter(filter, error) || !CheckArchiveId(options.archiveId, error) ||
        !CheckConnInfo(options.db, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    // The settings want a station's prefix, which the archive does not publish under.
    MqttCommandLine given = options.mqtt;
    given.topic.clear();
    MqttSessionOptions session;
    if (!MakeClientSettings(given, session.settings)) {
        return EXIT_USAGE;
    }
    // One session for good: the broker keeps the records while the archive is away.
    session.settings.clientId = options.archiveId;
    // A will is what the broker publishes for a client that vanishes; the archive leaves none.
    session.settings.will.reset();
    // The suffix narrows the filter from everything under the stations' prefixes to their records.
    session.filters = {filter + RECORDS_TOPIC_SUFFIX};

    // Declared before the board and the display, which are both given it, so it is destroyed after
    // them on every return.
    ArchiveState state;
    std::unique_ptr<Board> board;
    if (!options.web.empty()) {
        static const BoardPage noPage;
        board = Board::Start(web, state, noPage, error);
        if (!board) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    std::unique_ptr<MqttSession> client = MqttSession::Create(session);
    if (!client) {
        std::fprintf(stderr, "No MQTT session could be made.\n");
        return EXIT_INTERNAL;
    }
    std::printf("Archive %s: %s from %s into the database\n", options.archiveId.c_str(),
                session.filters.front().c_str(), FormatMqttUrl(session.settings.address).c_str());
    if (board) {
        std::printf("Counts: %sapi/state\n", board->Url().c_str());
    }
    // Output to a pipe or file is buffered in blocks; without the flush these lines could stay
    // unseen while the archive runs.
    std::fflush(stdout);

    CatchStopRequests();
    ArchiveDisplay display(IsTerminal(stdout), state);
    // Passed as a function, so the database is not opened here but when RunArchive calls it, with
    // the reason for a failure left in why.
    const StoreOpener open = [&options](std::string& why) {
        return OpenPostgresStore(options.db, why);
    };
    const std::function<bool()> stop = [] { return StopRequestCount() > 0; };
    const ArchiveEnd end = RunArchive(*client, open, display, stop);
    display.Summary();
    if (end.leftWithBroker > 0) {
        std::printf(
            "%zu received records were not stored (the database refused them): the "
            "broker keeps them for the next start.\n",
            end.leftWithBroker);
    }
    // Closed only now, when no further refresh can change the counts. The board still exists here
    // and is destroyed on return.
    state.Close();
    return EXIT_OK;
}

}  // namespace zorvane::cli
