// The archive on the plant server: its options checked, the board and the session started, then
// the loop until a stop is asked.
#include <cstdio>
#include <memory>

#include "archive/archive.h"
#include "archive/archive_state.h"
#include "mqtt/archive_session.h"
#include "archive/pg_conninfo.h"
#include "archive/record_store.h"
#include "board/board.h"
#include "board/web_address.h"
#include "archive/archive_run.h"
#include "lineview/line_filter.h"
#include "station/stop_requests.h"
#include "writer/exit_codes.h"

namespace zorvane {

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

int RunArchiveCommand(const ArchiveRunOptions& options, ArchiveState& state, ArchiveView& view,
                      ArchiveEnd& end) {
    std::string error;
    WebAddress web;
    const std::string filter = options.filter.empty() ? DEFAULT_LINE_FILTER : options.filter;
    if ((!options.web.empty() && !ParseWebAddress(options.web, web, error)) ||
        !CheckLineFilter(filter, error) || !CheckArchiveId(options.archiveId, error) ||
        !CheckConnInfo(options.db, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    MqttSessionOptions session;
    if (!options.broker(session.settings)) {
        return EXIT_USAGE;
    }
    // One session for good: the broker keeps the records while the archive is away.
    session.settings.clientId = options.archiveId;
    session.settings.will.reset();
    session.filters = {filter + RECORDS_TOPIC_SUFFIX};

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
    std::fflush(stdout);

    CatchStopRequests();
    const StoreOpener open = [&options](std::string& why) {
        return OpenPostgresStore(options.db, why);
    };
    const std::function<bool()> stop = [] { return StopRequestCount() > 0; };
    end = RunArchive(*client, open, view, stop);
    // Before the board goes: its event streams end with the state.
    state.Close();
    return EXIT_OK;
}

}  // namespace zorvane
