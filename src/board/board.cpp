#include "board/board.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "board/board_feed.h"
#include "board/board_server.h"
#include "board/board_socket.h"
#include "board/station_source.h"
#include "board/web_address.h"
#include "records/host_name.h"
#include "text/json_line.h"
#include "text/system_error.h"

// The page's files, made part of the program at build time (cmake/embed-files.cmake).
#include "board_page_embedded.h"

namespace zorvane {

namespace {

// A connection silent this long is closed (a request's whole time is BoardLimits'), and a client
// must take what it is sent: a slow one holds only its own thread, and not for long.
constexpr time_t READ_TIMEOUT_S = 5;
constexpr time_t WRITE_TIMEOUT_S = 5;
constexpr time_t KEEP_ALIVE_S = 5;
constexpr size_t KEEP_ALIVE_REQUESTS = 100;
// A request needs no body; one that brings some gets 405 or 404 after it is read, within this.
constexpr size_t MAX_BODY = 4096;
// More headers than any browser sends; a request with more is refused.
constexpr size_t MAX_HEADERS = 100;
// Changes closer together come out as one event: the page still follows within 250 ms.
constexpr std::chrono::milliseconds FEED_INTERVAL{50};
// A quiet event stream sends a comment this often, so a client gone without a word is noticed
// and its thread freed.
constexpr std::chrono::seconds HEARTBEAT{15};
// How long a board that stops waits for its event streams to send the station's last state.
constexpr std::chrono::seconds LAST_EDITION_WAIT{1};

const char* const API_PATHS[] = {"/api/state", "/api/events", "/api/records"};

// The page runs only its own script and style, talks only to the board, and is shown in no
// other site's frame.
const char* const SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* const JSON_TYPE = "application/json";
const char* const TEXT_TYPE = "text/plain; charset=utf-8";

bool IsBoardPath(const BoardPage& page, const std::string& path) {
    for (const PageFile& file : page) {
        if (path == file.path) {
            return true;
        }
    }
    return std::find(std::begin(API_PATHS), std::end(API_PATHS), path) != std::end(API_PATHS);
}

// httplib matches a route as a regular expression over the whole path.
std::string RoutePattern(const std::string& path) {
    std::string pattern;
    for (const char c : path) {
        if (c == '.') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

void NotAllowed(httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
}

// Where a request's body ends must be beyond doubt: the connection goes on after it, and a
// body read one way by us and another way by a proxy in front would let one request hide in
// another. Empty when it is; otherwise what is wrong, for a 400.
std::string BodyFramingFault(const httplib::Request& req) {
    const size_t lengths = req.get_header_value_count("Content-Length");
    const size_t encodings = req.get_header_value_count("Transfer-Encoding");
    if (lengths > 0 && encodings > 0) {
        return "both Content-Length and Transfer-Encoding";
    }
    if (lengths > 1) {
        return "more than one Content-Length";
    }
    // httplib reads only chunked; any other would be read up to the connection's end.
    if (encodings > 1 ||
        (encodings == 1 && !httplib::detail::is_chunked_transfer_encoding(req.headers))) {
        return "a Transfer-Encoding other than chunked";
    }
    const std::string length = req.get_header_value("Content-Length");
    if (lengths == 1 && (!AllDigits(length) || length.size() > 18)) {
        return "a Content-Length that is not a number of bytes";
    }
    // httplib reads a body only for the methods that usually have one; for the others it would
    // be read as the next request.
    const bool readsBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                           req.method == "DELETE";
    if (!readsBody && (encodings > 0 || (lengths == 1 && std::stoull(length) > 0))) {
        return "a body on a " + req.method + " request";
    }
    return {};
}

// What one event stream has sent so far.
struct StreamProgress {
    uint64_t edition = 0;
    uint64_t records = 0;
    // A source of parts: what of them this stream has sent, and the head sent last.
    SentParts parts;
    std::string head;
};

}  // namespace

const BoardPage& StationPage() {
    static const BoardPage page = {
        {"/", "text/html; charset=utf-8", BOARD_PAGE_HTML, BOARD_PAGE_HTML_SIZE},
        {"/board.css", "text/css; charset=utf-8", BOARD_PAGE_CSS, BOARD_PAGE_CSS_SIZE},
        {"/board.js", "text/javascript; charset=utf-8", BOARD_PAGE_JS, BOARD_PAGE_JS_SIZE},
        {"/events.js", "text/javascript; charset=utf-8", BOARD_EVENTS_JS, BOARD_EVENTS_JS_SIZE},
    };
    return page;
}

Board::Board(const WebAddress& address, const BoardSource& source, const BoardPage& page,
             const BoardLimits& limits)
    : address_(address),
      source_(source),
      page_(page),
      machineName_(HostName()),
      feed_(std::make_unique<BoardFeed>(source, FEED_INTERVAL)),
      server_(std::make_unique<BoardServer>(limits)) {
    server_->set_read_timeout(READ_TIMEOUT_S, 0);
    server_->set_write_timeout(WRITE_TIMEOUT_S, 0);
    server_->set_keep_alive_timeout(KEEP_ALIVE_S);
    server_->set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server_->set_payload_max_length(MAX_BODY);
    server_->set_tcp_nodelay(true);
    server_->set_socket_options(SetListenOptions);
    Route();
}

Board::~Board() {
    // The event streams end first, so that no connection thread waits on the feed: each sends the
    // last edition and ends, or is cut once the bound has passed.
    feed_->Stop();
    const auto until = std::chrono::steady_clock::now() + LAST_EDITION_WAIT;
    while (streams_.load() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listener_.joinable()) {
        server_->StopAll();
        listener_.join();
    }
}

std::unique_ptr<Board> Board::Start(const WebAddress& address, const StationStatus& status,
                                    std::string& error, const BoardLimits& limits) {
    // The source lives as long as the board: made first, handed to it, then kept by it.
    auto source = std::make_unique<StationSource>(status);
    auto board = Start(address, *source, StationPage(), error, limits);
    if (board) {
        board->ownSource_ = std::move(source);
    }
    return board;
}

std::unique_ptr<Board> Board::Start(const WebAddress& address, const BoardSource& source,
                                    const BoardPage& page, std::string& error,
                                    const BoardLimits& limits) {
    std::unique_ptr<Board> board(new Board(address, source, page, limits));
    BoardServer& server = *board->server_;
    int port = -1;
    if (address.port == 0) {
        port = server.bind_to_any_port(address.host);
    } else if (server.bind_to_port(address.host, address.port)) {
        port = address.port;
    }
    if (port <= 0) {
        const uint32_t code = LastSocketError();
        error = "Cannot serve the board on " + FormatWebAddress(address) + ": " +
                (code != 0 ? SystemErrorMessage(code) : std::string("the address cannot be used")) +
                ". Is another program serving that port, and is the address one of this "
                "machine's?";
        return nullptr;
    }
    board->address_.port = static_cast<uint16_t>(port);
    board->listener_ = std::thread([&server] { server.listen_after_bind(); });
    // Until it runs, stopping it would not reach the listening loop.
    for (int i = 0; i < 1000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return board;
}

std::string Board::Url() const {
    return "http://" + FormatWebAddress(address_) + "/";
}

void Board::Route() {
    server_->set_default_headers({
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", SECURITY_POLICY},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
    });

    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The request's head is bounded in bytes as it is read (BoardServer); its number of
        // headers here.
        if (req.headers.size() > MAX_HEADERS) {
            res.status = 431;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (const std::string fault = BodyFramingFault(req); !fault.empty()) {
            res.status = 400;
            res.set_content("400 Bad Request: " + fault + ".\n", TEXT_TYPE);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Before anything else, so that a page elsewhere learns nothing, not even what exists.
        if (req.get_header_value_count("Host") != 1 ||
            !IsBoardHost(req.get_header_value("Host"), address_, machineName_)) {
            res.status = 403;
            res.set_content("403 This board answers only to its own address.\n", TEXT_TYPE);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Methods that httplib routes nowhere (TRACE, CONNECT, ...) would otherwise get 400.
        static const char* const ROUTED[] = {"GET",    "HEAD",    "POST", "PUT",
                                             "DELETE", "OPTIONS", "PATCH"};
        if (std::find(std::begin(ROUTED), std::end(ROUTED), req.method) == std::end(ROUTED)) {
            if (IsBoardPath(page_, req.path)) {
                NotAllowed(res);
            } else {
                res.status = 404;
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    for (const PageFile& file : page_) {
        server_->Get(RoutePattern(file.path), [&file](const httplib::Request&,
                                                      httplib::Response& res) {
            res.set_content(reinterpret_cast<const char*>(file.data), file.size, file.contentType);
        });
    }

    server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(JsonLine(source_.StateWithVersion().first), JSON_TYPE);
    });

    server_->Get("/api/records", [this](const httplib::Request& req, httplib::Response& res) {
        size_t count = source_.RecordsKept();
        if (req.has_param("last")) {
            const std::string last = req.get_param_value("last");
            if (!AllDigits(last) || last.size() > 9) {
                res.status = 400;
                res.set_content("400 last must be a number of records, as in ?last=20.\n",
                                TEXT_TYPE);
                return;
            }
            count = std::min<size_t>(std::stoul(last), source_.RecordsKept());
        }
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        for (auto& record : source_.LastRecords(count)) {
            records.push_back(std::move(record));
        }
        res.set_content(JsonLine(records), JSON_TYPE);
    });

    server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        auto progress = std::make_shared<StreamProgress>();
        BoardFeed* feed = feed_.get();
        streams_.fetch_add(1);
        res.set_chunked_content_provider(
            "text/event-stream",
            [feed, progress](size_t, httplib::DataSink& sink) {
                std::string text;
                if (progress->edition == 0) {
                    // A page whose station went away asks again after a second, not three.
                    text = "retry: 1000\n\n";
                }
                const auto edition = feed->WaitNewer(progress->edition, HEARTBEAT);
                if (edition && edition->parts && progress->edition != 0) {
                    // After the whole state, only the parts that changed for this stream.
                    text += ChangesEvent(*edition->parts, progress->head, progress->parts);
                    progress->head = edition->parts->head;
                }
                if (edition) {
                    if (edition->parts == nullptr || progress->edition == 0) {
                        text += edition->stateEvent;
                        if (edition->parts) {
                            AllSent(*edition->parts, progress->parts);
                            progress->head = edition->parts->head;
                        }
                    }
                    if (edition->recordsNumber != progress->records) {
                        text += edition->recordsEvent;
                        progress->records = edition->recordsNumber;
                    }
                    progress->edition = edition->number;
                } else if (feed->Stopped()) {
                    return false;
                } else {
                    text += ": quiet\n\n";
                }
                // An edition whose parts and head this stream already has sends nothing (an empty
                // chunk would end the stream).
                return text.empty() || sink.write(text.data(), text.size());
            },
            [this](bool) { streams_.fetch_sub(1); });
    });

    // The board's paths answer other methods with 405, other paths 404, once any body has been
    // read: at most MAX_BODY bytes of it, however it is sent (httplib bounds only a body with a
    // Content-Length), so that the answer is not lost to a connection reset over unread bytes.
    const auto readBody = [](int status) {
        return [status](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& read) {
            size_t bytes = 0;
            // Without a length or chunks there is no body (httplib would read up to the end of
            // the connection).
            const bool hasBody =
                req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
            const auto take = [&bytes](const char*, size_t n) {
                bytes += n;
                return bytes <= MAX_BODY;
            };
            bool whole = true;
            if (hasBody) {
                whole = req.is_multipart_form_data()
                            ? read([](const httplib::MultipartFormData&) { return true; }, take)
                            : read(take);
            }
            if (!whole) {
                // httplib has said 400, or 413 for a Content-Length over the bound.
                if (bytes > MAX_BODY) {
                    res.status = 413;
                }
                return;
            }
            if (status == 405) {
                NotAllowed(res);
            } else {
                res.status = status;
            }
        };
    };
    const auto refuse = [this, readBody](const std::string& pattern, int status) {
        server_->Post(pattern, readBody(status));
        server_->Put(pattern, readBody(status));
        server_->Patch(pattern, readBody(status));
        server_->Delete(pattern, readBody(status));
    };
    const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
        NotAllowed(res);
    };
    for (const PageFile& file : page_) {
        refuse(RoutePattern(file.path), 405);
        server_->Options(RoutePattern(file.path), notAllowed);
    }
    for (const char* path : API_PATHS) {
        refuse(RoutePattern(path), 405);
        server_->Options(RoutePattern(path), notAllowed);
    }
    refuse(".*", 404);

    // Every error says its number and name in plain text, and that the connection ends there
    // (BoardServer ends it: what follows an error on it may be the rest of a bad request).
    server_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (BoardServer::RequestTimedOut()) {
            res.status = 408;
        }
        if (req.get_header_value("Connection") != "close") {  // else httplib says it already
            res.set_header("Connection", "close");
        }
        if (res.body.empty()) {
            res.set_content(std::to_string(res.status) + " " +
                                httplib::detail::status_message(res.status) + "\n",
                            TEXT_TYPE);
        }
    });
}

}  // namespace zorvane
