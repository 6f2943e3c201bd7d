// The board over HTTP, against a station state with two bays that the tests change by hand: each
// endpoint's JSON, the Host check, paths and methods, and requests and clients that misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "board/http_client.h"
#include "board/board.h"
#include "records/host_name.h"
#include "records/write_record.h"

using namespace board_test;
using Json = nlohmann::ordered_json;

namespace zorvane {
namespace {

const char* const SHA256 = "eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e";

// Both bays start alike but for the port. second is copied from first only after since is set, so
// the two carry the station's own start time. Their states and counters stay at the defaults until
// Run or a test's own Update changes them.
StationState TwoBays() {
    StationState state;
    state.image.path = "samples/firmware.bin";
    state.image.sha256 = SHA256;
    state.image.plan = ImagePlan{ImageKind::Firmware, 3280, CMD_FIRMWARE_BLOCK, 13};
    state.image.bytes = 3280;
    state.started = std::chrono::system_clock::now();
    BayStatus first;
    first.port = "/dev/ttyBAY1";
    first.since = state.started;
    BayStatus second = first;
    second.port = "/dev/ttyBAY2";
    state.bays = {first, second};
    return state;
}

// A record as a station's write makes it.
Json Record(const std::string& port, const std::string& status, int exitCode) {
    // The record goes out through FormatRecord and back through the parser, so the tests hold the
    // JSON that a station's write gives. Json is ordered_json, which keeps the keys in the order
    // they were written; this lets later checks compare dump() as text.
    WriteRecord record;
    record.time = std::chrono::system_clock::now();
    record.host = "line3-station2";
    record.port = port;
    record.image = "samples/firmware.bin";
    record.sha256 = SHA256;
    record.plan = ImagePlan{ImageKind::Firmware, 3280, CMD_FIRMWARE_BLOCK, 13};
    // Exit code 0 counts 13 blocks as acknowledged, the same 13 as in the plan; any other code
    // gives 0, a write that failed before its first acknowledgement.
    record.acknowledged = exitCode == 0 ? 13 : 0;
    record.status = status;
    record.exitCode = exitCode;
    record.seconds = 1.25;
    return Json::parse(FormatRecord(record));
}

// Gives each test a station state and a running board of its own, so no test sees another's
// changes. Tests change status_ directly and look at the outcome over HTTP, through Get or through
// connections they open to port_ themselves.
class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system pick a free port, so tests can run side by side; the real one is
        // read back from Address() and goes into host_, because the board compares the Host header
        // with its port too.
        board_ = Board::Start({"127.0.0.1", 0}, status_, error);
        ASSERT_TRUE(board_) << error;
        port_ = board_->Address().port;
        host_ = "127.0.0.1:" + std::to_string(port_);
    }

    // A station some way into its run: one bay writing, one failed, three records.
    void Run() {
        // The totals agree with the three records added below: two writes that passed and one that
        // failed with exit code 5, EXIT_WRITE_FAILED.
        status_.Update([](StationState& state) {
            state.bays[0].state = BayState::Writing;
            state.bays[0].block = 5;
            state.bays[0].blocks = 13;
            state.bays[1].state = BayState::Failed;
            state.bays[1].status = "Updating firmware...Error: no reply within 2000 ms";
            state.bays[1].failed = 1;
            state.passed = 2;
            state.failed = 1;
        });
        status_.AddRecord(Record("/dev/ttyBAY1", "Updating firmware...Done", 0));
        status_.AddRecord(Record("/dev/ttyBAY2", "Updating firmware...Done", 0));
        status_.AddRecord(Record("/dev/ttyBAY2", "Updating firmware...Error", 5));
    }

    std::optional<HttpResponse> Get(const std::string& target) {
        // Empty when no answer came, for example because the board closed the connection, so
        // callers check it before they look at the status.
        return Exchange(port_, Request("GET", target, host_));
    }

    // Declared before board_ so that it is destroyed after it: the running board goes on reading
    // this object until it has stopped.
    StationStatus status_{TwoBays()};
    std::unique_ptr<Board> board_;
    uint16_t port_ = 0;
    std::string host_;
};

Json RecordsJson(const std::vector<Json>& records) {
    // Starts as an array and not as a default Json, which would dump as "null": with no records
    // the text must be "[]". The order given is kept, oldest first.
    Json list = Json::array();
    for (const Json& record : records) {
        list.push_back(record);
    }
    return list;
}

// Run must come before the table, since the expected bodies are taken from status_ while the table
// is built. Nothing changes the station afterwards, so each answer can be compared with them to
// the byte.
TEST_F(BoardTest, EachEndpointServesWhatTheStationHolds) {
    Run();
    const std::vector<Json> all = status_.LastRecords(StationStatus::RECORDS_KEPT);
    ASSERT_EQ(all.size(), 3u);
    struct Case {
        std::string target;
        int status;
        std::string contentType;
        std::string body;  // the whole body; for the page's files a part of it
    };
    // last counts from the newest end: of the three records, 2 gives all[1] and all[2], still
    // oldest first, 0 gives an empty list, and 99999 gives the three there are. A word or a
    // negative number is refused with 400 instead of falling back to some default.
    const Case cases[] = {
        {"/api/state", 200, "application/json", status_.Snapshot().ToJson().dump()},
        {"/api/records?last=2", 200, "application/json", RecordsJson({all[1], all[2]}).dump()},
        {"/api/records?last=1", 200, "application/json", RecordsJson({all[2]}).dump()},
        {"/api/records?last=0", 200, "application/json", "[]"},
        {"/api/records?last=99999", 200, "application/json", RecordsJson(all).dump()},
        {"/api/records", 200, "application/json", RecordsJson(all).dump()},
        {"/api/records?last=two", 400, "text/plain; charset=utf-8",
         "400 last must be a number of records, as in ?last=20.\n"},
        {"/api/records?last=-1", 400, "text/plain; charset=utf-8",
         "400 last must be a number of records, as in ?last=20.\n"},
        {"/", 200, "text/html; charset=utf-8", "<script src=\"/board.js\" defer></script>"},
        {"/board.css", 200, "text/css; charset=utf-8", "--failed:"},
        {"/", 200, "text/html; charset=utf-8", "<script src=\"/events.js\" defer></script>"},
        {"/board.js", 200, "text/javascript; charset=utf-8", "followEvents({ state: drawState"},
        {"/events.js", 200, "text/javascript; charset=utf-8", "new EventSource(\"/api/events\")"},
    };
    for (const Case& c : cases) {
        const auto response = Get(c.target);
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, c.status) << c.target;
        EXPECT_EQ(response->Header("content-type"), c.contentType) << c.target;
        // JSON and error texts must match as a whole. The page's own files are held only to one
        // fragment that ties them together, such as the script tag, so their layout can change
        // without touching this test.
        if (c.contentType == "application/json" || c.status != 200) {
            EXPECT_EQ(response->body, c.body) << c.target;
        } else {
            EXPECT_NE(response->body.find(c.body), std::string::npos) << c.target;
        }
        // Nothing is cached, sniffed, framed, or allowed to run from elsewhere.
        EXPECT_EQ(response->Header("cache-control"), "no-store") << c.target;
        EXPECT_EQ(response->Header("x-content-type-options"), "nosniff") << c.target;
        EXPECT_NE(response->Header("content-security-policy").find("script-src 'self'"),
                  std::string::npos)
            << c.target;
        // Without this header a browser does not let scripts from another origin read the answers.
        EXPECT_EQ(response->headers.count("access-control-allow-origin"), 0u) << c.target;
    }

    // The state's JSON is the contract the page and other programs read.
    const Json state = Json::parse(Get("/api/state")->body);
    // These checks spell keys and values out. The comparison above uses ToJson on both sides, so a
    // renamed key or state word would pass there unnoticed.
    EXPECT_EQ(state["image"]["kind"], "firmware");
    EXPECT_EQ(state["bays"][0]["state"], "writing");
    EXPECT_EQ(state["bays"][0]["block"], 5);
    EXPECT_EQ(state["bays"][1]["status"], "Updating firmware...Error: no reply within 2000 ms");
}

// A new stream begins with the present state and the present records, even when there are none, so
// a page needs no separate request to draw itself. After that, an event is expected for each
// change.
TEST_F(BoardTest, EventsSendTheStateOnEveryChangeAndTheRecordsWhenTheyChange) {
    EventStream stream(port_, host_);
    ASSERT_TRUE(stream.Open());
    const auto first = stream.Next("state");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, status_.Snapshot().ToJson().dump());
    // In an event stream, retry is the number of milliseconds a browser waits before it connects
    // again.
    EXPECT_EQ(stream.Retry(), 1000);
    const auto noRecords = stream.Next("records");
    ASSERT_TRUE(noRecords);
    EXPECT_EQ(noRecords->data, "[]");

    // Each bay's cycle as the station goes through it; every step reaches the stream.
    const std::function<void(StationState&)> steps[] = {
        [](StationState& s) { s.bays[0].state = BayState::Writing; },
        [](StationState& s) { s.bays[0].block = 7; },
        [](StationState& s) { s.bays[0].block = 13; },
        [](StationState& s) {
            s.bays[0].state = BayState::Passed;
            s.bays[0].status = "Updating firmware...Done";
            s.bays[0].passed = 1;
            s.passed = 1;
        },
        [](StationState& s) { s.bays[0].state = BayState::Waiting; },
    };
    for (const auto& step : steps) {
        // The next change waits until the event for this one has arrived. Made back to back, two
        // changes could reach the stream as one state, and a step would be missed. expected is
        // taken before the read, while nothing else touches the station.
        status_.Update(step);
        const std::string expected = status_.Snapshot().ToJson().dump();
        const auto event = stream.Next("state");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->data, expected);
    }

    status_.AddRecord(Record("/dev/ttyBAY1", "Updating firmware...Done", 0));
    const auto records = stream.Next("records");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->data, RecordsJson(status_.LastRecords(20)).dump());
}

// The initial state is read first, so that what the loop below collects can only come from the
// changes that follow. The test fails if the stream ends without one more state.
TEST_F(BoardTest, AStationThatEndsSendsItsLastStateBeforeTheBoardGoes) {
    EventStream stream(port_, host_);
    ASSERT_TRUE(stream.Open());
    ASSERT_TRUE(stream.Next("state"));
    // The last board passed, the station stopped and its board went, all at once (--count): the
    // page must still show how it ended.
    status_.Update([](StationState& s) {
        s.bays[0].state = BayState::Passed;
        s.passed = 1;
        s.stopping = true;
    });
    // The order is the station's own at its end: the last change, then Close, then the board. The
    // board's shutdown must leave the stream time to send that change.
    status_.Close();
    board_.reset();
    std::optional<Event> last;
    // Reads on until the stream has ended and keeps the latest state. How many states come before
    // the end is left open; only the last one has to be right. status_ is still there to compare
    // with, since only the board has gone.
    while (const auto event = stream.Next("state")) {
        last = event;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data, status_.Snapshot().ToJson().dump());
}

// The ports number the records from 0 to 24. Of these 25 the last twenty are 5 to 24, which is why
// the list must begin with /dev/ttyBAY5.
TEST_F(BoardTest, ThePageGetsTheLastTwentyRecords) {
    for (int i = 0; i < 25; ++i) {
        status_.AddRecord(Record("/dev/ttyBAY" + std::to_string(i), "Writing...Done", 0));
    }
    EventStream stream(port_, host_);
    ASSERT_TRUE(stream.Open());
    Json list;
    do {
        // The first may come before the feed has seen the last record.
        const auto records = stream.Next("records");
        ASSERT_TRUE(records);
        // The empty check must stand first, because back() on an empty array is undefined. The
        // loop ends when the newest record has arrived; a stream that stops sending fails the
        // assertion inside it instead.
        list = Json::parse(records->data);
    } while (list.empty() || list.back()["port"] != "/dev/ttyBAY24");
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front()["port"], "/dev/ttyBAY5");
}

// A request counts as addressed to the board when it has exactly one Host header, and that header
// has a name or address the board goes by together with the board's own port. A right name with no
// port, or with port 1, is refused.
TEST_F(BoardTest, OnlyRequestsAddressedToTheBoardAreAnswered) {
    const std::string port = std::to_string(port_);
    // An empty list sends no Host header at all. The last case has a right one followed by a wrong
    // one: taking the first and ignoring the second would let it through, so two headers are
    // refused whatever they say.
    const struct {
        std::vector<std::string> hostHeaders;
        int status;
    } cases[] = {
        {{"127.0.0.1:" + port}, 200},
        {{"localhost:" + port}, 200},
        {{"[::1]:" + port}, 200},
        {{"evil.example:" + port}, 403},
        {{"localhost.evil.example:" + port}, 403},
        {{"127.0.0.1:1"}, 403},
        {{"localhost"}, 403},
        {{}, 403},
        {{"localhost:" + port, "evil.example:" + port}, 403},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/", "/api/state", "/api/events", "/api/records", "/nope"}) {
            std::string request = std::string("GET ") + target + " HTTP/1.1\r\n";
            for (const std::string& host : c.hostHeaders) {
                request += "Host: " + host + "\r\n";
            }
            request += "Connection: close\r\n\r\n";
            Connection connection(port_);
            ASSERT_TRUE(connection.Send(request));
            // Only the head is read: the answer to /api/events has no end, so waiting for its body
            // would block the test.
            const auto response = connection.ReadHead();
            ASSERT_TRUE(response) << target;
            // With a wrong Host even an unknown path gives 403, not 404, so the Host check has to
            // come before the path is looked up.
            const int expected = c.status == 200 && std::string(target) == "/nope" ? 404 : c.status;
            EXPECT_EQ(response->status, expected)
                << target << " with " << c.hostHeaders.size() << " Host header(s) "
                << (c.hostHeaders.empty() ? "" : c.hostHeaders.front());
        }
    }
}

TEST(BoardOnEveryAddress, AnswersAddressesAndTheMachinesNameButNoOtherName) {
    StationStatus status{TwoBays()};
    std::string error;
    const auto board = Board::Start({"0.0.0.0", 0}, status, error);
    ASSERT_TRUE(board) << error;
    const std::string port = std::to_string(board->Address().port);
    // An empty name would turn the cases below into a bare ":port", and they would no longer test
    // the machine's name.
    ASSERT_FALSE(HostName().empty());
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},
        {"192.0.2.7:" + port, 200},
        {"[fd00::7]:" + port, 200},
        {"localhost:" + port, 200},
        {HostName() + ":" + port, 200},
        {"evil.example:" + port, 403},
        {HostName() + ".evil.example:" + port, 403},
    };
    for (const auto& c : cases) {
        const auto response = Exchange(board->Address().port, Request("GET", "/api/state", c.host));
        ASSERT_TRUE(response) << c.host;
        EXPECT_EQ(response->status, c.status) << c.host;
    }
}

// The version is read before the first request and again after the last. That they are equal shows
// that no method, whatever its body, got through to the station's state, and that reading does not
// raise the version either.
TEST_F(BoardTest, NoRequestChangesAnythingAndOnlyItsPathsExist) {
    const uint64_t version = status_.Version();
    // The path is looked up before the method: POST on an unknown path gives 404, on a known one
    // 405, while an unknown method such as BREW is already a bad request. Paths match exactly, so
    // case, a closing slash and anything after the name count. /boardXcss would be served if the
    // dot of /board.css were taken as a pattern that fits any character.
    const struct {
        std::string method;
        std::string target;
        std::string body;
        int status;
    } cases[] = {
        {"HEAD", "/api/state", "", 200},
        {"HEAD", "/", "", 200},
        {"POST", "/", "", 405},
        {"POST", "/api/state", "{\"passed\":99}", 405},
        {"PUT", "/api/records", "[]", 405},
        {"PATCH", "/api/state", "{}", 405},
        {"DELETE", "/api/events", "", 405},
        {"OPTIONS", "/api/state", "", 405},
        {"TRACE", "/", "", 405},
        {"POST", "/api/write", "{}", 404},
        {"TRACE", "/nope", "", 404},
        {"GET", "/nope", "", 404},
        {"GET", "/api", "", 404},
        {"GET", "/api/state/", "", 404},
        {"GET", "/API/STATE", "", 404},
        {"GET", "/index.html", "", 404},
        {"GET", "/boardXcss", "", 404},
        {"GET", "/board.css/x", "", 404},
        {"GET", "/../../../etc/passwd", "", 404},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404},
        {"GET", "/etc/passwd", "", 404},
        {"GET", "/favicon.ico", "", 404},
        {"BREW", "/", "", 400},
    };
    for (const auto& c : cases) {
        const auto response = Exchange(port_, Request(c.method, c.target, host_, {}, c.body));
        ASSERT_TRUE(response) << c.method << " " << c.target;
        EXPECT_EQ(response->status, c.status) << c.method << " " << c.target;
        if (c.status == 405) {
            // HTTP wants a 405 to name the methods the path does take.
            EXPECT_EQ(response->Header("allow"), "GET, HEAD") << c.method << " " << c.target;
        }
        if (c.method == "HEAD") {
            // HEAD sends no body, but its length is meant to be that of the GET answer, so 0 would
            // be wrong for both paths.
            EXPECT_NE(response->Header("content-length"), "0") << c.target;
        }
    }
    EXPECT_EQ(status_.Version(), version);
}

TEST_F(BoardTest, AConnectionGoesOnAfterAnAnswerAndEndsAfterAnError) {
    // Requests one after the other on one connection, as a browser sends them. After an error,
    // what follows may be the rest of the bad request (say a body that was never read).
    const struct {
        // The 1000 bytes and the text after the 403 request's head are bodies the board may leave
        // unread. The second looks like the start of a request line, which a connection kept open
        // could take for the next request.
        std::string request;
        int status;
    } cases[] = {
        {"GET /api/state HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 200},
        {"GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 200},
        {"POST /api/state HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 1000\r\n\r\n" +
             std::string(1000, 'x'),
         405},
        {"POST /api/state HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 9\r\n\r\nGET / HTTP",
         403},
        {"GET /nope HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 404},
        {"GET /api/records?last=x HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        Connection connection(port_);
        ASSERT_TRUE(connection.Send(c.request));
        const auto first = connection.ReadResponse();
        ASSERT_TRUE(first) << c.request;
        EXPECT_EQ(first->status, c.status) << c.request;
        if (c.status == 200) {
            // A header that was not sent reads as an empty string. HTTP/1.1 keeps a connection
            // open unless told otherwise, so the board need not say anything; the second request
            // on the same connection shows that it really stays open.
            EXPECT_EQ(first->Header("connection"), "") << c.request;
            ASSERT_TRUE(connection.Send(c.request));
            const auto second = connection.ReadResponse();
            ASSERT_TRUE(second) << c.request;
            EXPECT_EQ(second->status, 200) << c.request;
        } else {
            EXPECT_EQ(first->Header("connection"), "close") << c.request;
            EXPECT_TRUE(connection.ClosedByPeer()) << c.request;
        }
    }
}

// After each bad request an ordinary one on a new connection must succeed, so a case that stops or
// blocks the board is named by its own message and not found only at the end.
TEST_F(BoardTest, MalformedAndOversizedRequestsLeaveItAnswering) {
    const std::string megabyte(1 << 20, 'a');
    std::string manyHeaders;
    for (int i = 0; i < 200; ++i) {
        manyHeaders += "X-H" + std::to_string(i) + ": 1\r\n";
    }
    // The binary case gives its length, 15, because it holds zero bytes: without it the string
    // would end after the first four. megabyte is 1 << 20 = 1048576 characters long, the same
    // number as in the Content-Length of the body that is sent.
    const struct {
        std::string name;
        std::string bytes;
        int status;  // 0: the board may just close the connection
    } cases[] = {
        {"garbage request line", "GARBAGE\r\n\r\n", 400},
        {"no version", "GET /api/state\r\nHost: " + host_ + "\r\n\r\n", 400},
        {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"a 1 MB header",
         "GET /api/state HTTP/1.1\r\nHost: " + host_ + "\r\nX-Big: " + megabyte + "\r\n\r\n", 0},
        {"a 1 MB request line", "GET /" + megabyte + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 0},
        {"a long path",
         "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 414},
        {"200 headers", "GET /api/state HTTP/1.1\r\nHost: " + host_ + "\r\n" + manyHeaders + "\r\n",
         431},
        {"a body over the bound",
         "POST /api/state HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 10000000\r\n\r\n",
         413},
        {"a body over the bound, sent",
         "POST /api/state HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 1048576\r\n\r\n" +
             megabyte,
         0},
        {"a bad chunked body",
         "POST /api/state HTTP/1.1\r\nHost: " + host_ +
             "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         400},
    };
    for (const auto& c : cases) {
        Connection connection(port_);
        ASSERT_TRUE(connection.Connected()) << c.name;
        // The result is left unchecked: with a megabyte on its way the board can close before all
        // of it is sent, and that is an allowed outcome.
        connection.Send(c.bytes);  // the board may stop reading part way
        const auto response = connection.ReadResponse();
        if (c.status != 0) {
            ASSERT_TRUE(response) << c.name;
            EXPECT_EQ(response->status, c.status) << c.name;
        } else if (response) {
            // When a connection is closed with bytes still unread, TCP may reset it and the answer
            // can be lost on the way. For these cases no answer is accepted, but one that does
            // arrive must be an error.
            EXPECT_GE(response->status, 400) << c.name;
        }
        const auto after = Get("/api/state");
        ASSERT_TRUE(after) << "after " << c.name;
        EXPECT_EQ(after->status, 200) << "after " << c.name;
    }
}

// The tests fix the largest accepted body at 4096 bytes. Where a case expects 405 the body itself
// was accepted and only the method was refused; one byte more gives 413.
TEST_F(BoardTest, ABodyWhoseEndIsInDoubtOrOverTheBoundIsRefused) {
    const std::string head = "HTTP/1.1\r\nHost: " + host_ + "\r\n";
    const std::string body4096(4096, 'b');
    const std::string body4097(4097, 'b');
    const auto chunked = [](const std::string& body) {
        char size[16];
        // A chunk's size is written in hexadecimal: "abcd" becomes 4, 4096 becomes 1000 and 4097
        // becomes 1001. The whole body goes in one chunk, and the chunk of size 0 ends it.
        std::snprintf(size, sizeof size, "%zx", body.size());
        return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    };
    // A length beside chunks gives two answers to where the body ends, so it is refused in either
    // order, even where both agree on 4 bytes. The bound holds for chunks too, where no length
    // announces the size, and for unknown paths: /nope gives 413, not 404. The form's own content
    // is already 4097 bytes, before its boundary lines are counted.
    const struct {
        std::string name;
        std::string bytes;
        int status;
    } cases[] = {
        {"a negative length", "POST /api/state " + head + "Content-Length: -5\r\n\r\nabcde", 400},
        {"a negative length on GET", "GET /api/state " + head + "Content-Length: -1\r\n\r\n", 400},
        {"a length that is no number",
         "GET /api/state " + head + "Content-Length: abc\r\n\r\nGET /nope HTTP/1.1\r\n\r\n", 400},
        {"a length with more after it", "POST /api/state " + head + "Content-Length: 3x\r\n\r\nabc",
         400},
        {"two lengths",
         "POST /api/state " + head + "Content-Length: 3\r\nContent-Length: 30\r\n\r\nabc", 400},
        {"a length and chunks",
         "POST /api/state " + head + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked("abcd"),
         400},
        {"chunks and a length",
         "POST /api/state " + head + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" +
             chunked("abcd"),
         400},
        {"an encoding the board does not read",
         "POST /api/state " + head + "Transfer-Encoding: gzip\r\n\r\nabcd", 400},
        {"a body on GET", "GET /api/state " + head + "Content-Length: 4\r\n\r\nabcd", 400},
        {"chunks on GET",
         "GET /api/state " + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked("abcd"), 400},
        {"no body, and no length", "POST /api/state " + head + "\r\n", 405},
        {"4096 bytes", "POST /api/state " + head + "Content-Length: 4096\r\n\r\n" + body4096, 405},
        {"4097 bytes", "POST /api/state " + head + "Content-Length: 4097\r\n\r\n" + body4097, 413},
        {"4096 bytes in chunks",
         "POST /api/state " + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body4096), 405},
        {"4097 bytes in chunks",
         "POST /api/state " + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body4097), 413},
        {"4097 bytes in chunks elsewhere",
         "PUT /nope " + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body4097), 413},
        {"4097 bytes as a form",
         "POST /api/state " + head +
             "Content-Type: multipart/form-data; boundary=x\r\nTransfer-Encoding: "
             "chunked\r\n\r\n" +
             chunked("--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + body4097 +
                     "\r\n--x--\r\n"),
         413},
    };
    for (const auto& c : cases) {
        Connection connection(port_);
        connection.Send(c.bytes);
        const auto response = connection.ReadResponse();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        // Whatever came after the head is never read as a request of its own.
        EXPECT_EQ(response->Header("connection"), "close") << c.name;
        // In the case with the length abc, a complete GET /nope follows the head. Closing the
        // connection is what shows that it was not taken as a second request.
        EXPECT_TRUE(connection.ClosedByPeer()) << c.name;
    }
}

// Several requests arrive before the first is answered. The answers must come in the order of the
// requests, and once one of them ends the connection the rest get none.
TEST_F(BoardTest, RequestsSentTogetherAreEachAnswered) {
    const std::string get = "GET /api/state HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
    const std::string head = "HEAD / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
    const std::string closing = Request("GET", "/api/state", host_);
    const std::string missing = "GET /nope HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
    // statuses lists the answers that are expected, not the requests sent: the first closing gives
    // one answer for two requests, and the 404 case gives two for three. closing comes from
    // Request, whose text asks for the connection to end; the other strings leave it open.
    const struct {
        std::string name;
        std::string bytes;
        std::vector<int> statuses;
        bool open;  // whether the connection goes on after them
    } cases[] = {
        {"two", get + get, {200, 200}, true},
        {"five", get + head + get + get + head, {200, 200, 200, 200, 200}, true},
        {"the first closes", closing + get, {200}, false},
        {"the last closes", get + get + closing, {200, 200, 200}, false},
        {"a 404 ends them", get + missing + get, {200, 404}, false},
    };
    for (const auto& c : cases) {
        Connection connection(port_);
        ASSERT_TRUE(connection.Send(c.bytes)) << c.name;  // one segment: loopback sends it whole
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            // The reader has to be told about HEAD: such an answer gives a length but no body, and
            // it would otherwise wait for bytes that do not come, or take the next answer for
            // them. In "five" the HEAD requests are at indexes 1 and 4.
            const bool isHead = c.bytes.find("HEAD") != std::string::npos &&
                                (c.name == "five" && (i == 1 || i == 4));
            const auto response = connection.ReadResponse(isHead);
            ASSERT_TRUE(response) << c.name << ", response " << i + 1;
            EXPECT_EQ(response->status, c.statuses[i]) << c.name << ", response " << i + 1;
        }
        if (c.open) {
            ASSERT_TRUE(connection.Send(get)) << c.name;
            const auto after = connection.ReadResponse();
            ASSERT_TRUE(after) << c.name;
            EXPECT_EQ(after->status, 200) << c.name;
        } else {
            EXPECT_TRUE(connection.ClosedByPeer()) << c.name;
        }
    }
}

// Sends bytes one at a time, one every interval, over and over, until the peer closes the
// connection or until is reached: how long after start that was, and what the peer sent
// meanwhile.
struct Trickled {
    std::chrono::milliseconds took;
    bool closed = false;
    std::string answer;
};

Trickled Trickle(Connection& connection, const std::string& bytes,
                 std::chrono::steady_clock::time_point start, std::chrono::milliseconds interval,
                 std::chrono::milliseconds until) {
    Trickled result;
    // The index wraps round, so a short text lasts as long as needed; "b" alone can fill any body.
    // bytes must not be empty, since its size is the divisor.
    for (size_t i = 0; std::chrono::steady_clock::now() - start < until;
         i = (i + 1) % bytes.size()) {
        // StillOpen is also the pause between two bytes: it waits up to interval and gathers what
        // the peer sends meanwhile. Either a failed send or a closed connection ends the loop;
        // when until is reached first, closed stays false.
        if (!connection.Send(bytes.substr(i, 1)) ||
            !connection.StillOpen(static_cast<int>(interval.count()), result.answer)) {
            result.closed = true;
            break;
        }
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return result;
}

// At one byte every 250 ms a limit on silence would start anew with each byte and never be
// reached. What has to cut these requests is a limit on the request as a whole, set here to 2000
// ms, after some eight bytes.
TEST(BoardRequestTime, ARequestTricklingInIsCutAtItsDeadline) {
    StationStatus status{TwoBays()};
    std::string error;
    BoardLimits limits;
    limits.requestTime = std::chrono::milliseconds(2000);
    const auto board = Board::Start({"127.0.0.1", 0}, status, error, limits);
    ASSERT_TRUE(board) << error;
    const uint16_t port = board->Address().port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Each byte comes well within the 5 s that a silent connection is given.
    const auto interval = std::chrono::milliseconds(250);
    const auto until = std::chrono::milliseconds(12000);
    // The cases place the slow part in the request line, a header, the body, and a second request
    // on a connection already in use. In the last one the answer starts with 200, since the first
    // request was complete and had been answered.
    const struct {
        std::string name;
        std::string first;     // sent at once
        std::string trickled;  // then a byte at a time, over and over
        std::string answer;    // the start of what the board says before it closes
    } cases[] = {
        {"the request line", "GET /", "aaaaaaaaaa", ""},
        {"a header", "GET /api/state HTTP/1.1\r\n" + host, "X-Slow: 1\r\n", "HTTP/1.1 408 "},
        {"a body", "POST /api/state HTTP/1.1\r\n" + host + "Content-Length: 4000\r\n\r\n", "b",
         "HTTP/1.1 408 "},
        {"a second request", "GET /api/state HTTP/1.1\r\n" + host + "\r\nGET /", "aaaa",
         "HTTP/1.1 200 "},
    };
    std::vector<std::future<Trickled>> runs;
    std::vector<std::unique_ptr<Connection>> connections;
    for (const auto& c : cases) {
        // Each Connection is held by pointer so that it stays where it is when the vector grows;
        // the thread started below keeps a reference to it.
        connections.push_back(std::make_unique<Connection>(port));
        Connection& connection = *connections.back();
        // Before the first byte is sent: the board's clock for the request cannot start sooner.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(connection.Send(c.first)) << c.name;
        // The cases run at the same time, so the test takes about one deadline and not four in a
        // row.
        runs.push_back(std::async(std::launch::async, [&connection, &c, start, interval, until] {
            return Trickle(connection, c.trickled, start, interval, until);
        }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Trickled run = runs[i].get();
        const auto& c = cases[i];
        EXPECT_TRUE(run.closed) << c.name;
        // Not before its time, and long before the client would have run out of bytes to send.
        EXPECT_GE(run.took, limits.requestTime) << c.name;
        EXPECT_LT(run.took, until) << c.name;
        // rfind from position 0 tests only the start of the answer. For the request line the
        // expected start is empty, so that case accepts whatever the board sends, or nothing.
        EXPECT_EQ(run.answer.rfind(c.answer, 0), 0u) << c.name << ": " << run.answer;
    }
}

// The board counts connections by the address they come from. One host can therefore fill its own
// share, but not the places that other hosts need.
TEST(BoardShare, OneHostHoldsOnlyItsShareAndTheOthersAreServed) {
    StationStatus status{TwoBays()};
    std::string error;
    const auto board = Board::Start({"127.0.0.1", 0}, status, error);
    ASSERT_TRUE(board) << error;
    const uint16_t port = board->Address().port;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // One host opens as many connections as the board takes from everyone, and one more, each
    // a request that never ends, a byte every second.
    std::vector<std::unique_ptr<Connection>> flood;
    // The <= is meant: it opens one connection more than MAX_CONNECTIONS. Each sends a head
    // without the blank line that would end it, so the board goes on waiting for the rest.
    for (size_t i = 0; i <= Board::MAX_CONNECTIONS; ++i) {
        flood.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(flood.back()->Connected());
        flood.back()->Send("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: ");
    }
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        while (trickling) {
            for (auto& connection : flood) {
                connection->Send("a");
            }
            // The second between two rounds is slept in ten steps of 100 ms, so that the thread
            // notices soon when trickling turns false.
            for (int i = 0; i < 10 && trickling; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    // The board takes connections in the order they came: once the last is closed, every one
    // before it has been let in or closed.
    EXPECT_TRUE(flood.back()->ClosedByPeer());
    const size_t share = BoardLimits{}.perAddress;
    size_t held = 0;
    for (size_t i = 0; i < flood.size(); ++i) {
        std::string ignored;
        const bool closed = !flood[i]->StillOpen(0, ignored);
        // Connections are let in by order of arrival, so those with an index below share are still
        // open and the others are closed. A wait of 0 makes StillOpen look without pausing, which
        // keeps the count from running into the request deadline.
        EXPECT_EQ(closed, i >= share) << "connection " << i + 1;
        held += closed ? 0 : 1;
    }
    EXPECT_EQ(held, share);

    // Another host is answered at once, as are several tabs of a browser there.
    std::vector<std::unique_ptr<EventStream>> tabs;
    for (int i = 0; i < 6; ++i) {
        tabs.push_back(std::make_unique<EventStream>(port, host, "127.0.0.2"));
        EXPECT_TRUE(tabs.back()->Open());
    }
    const auto started = std::chrono::steady_clock::now();
    Connection screen(port, "127.0.0.2");
    ASSERT_TRUE(screen.Send(Request("GET", "/api/state", host)));
    const auto response = screen.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Not made to wait until a held connection's request deadline frees a place.
    EXPECT_LT(std::chrono::steady_clock::now() - started, BoardLimits{}.requestTime / 2);

    // A connection of the host's that ends makes room for another of its.
    flood.front().reset();
    std::optional<HttpResponse> again;
    // The board notices a closed connection only after a while, so early tries may still be turned
    // away. 200 tries with 100 ms between them allow some 20 seconds.
    for (int attempt = 0; attempt < 200 && !again; ++attempt) {
        again = Exchange(port, Request("GET", "/api/state", host));
        if (!again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    trickling = false;
    // The thread must be joined before it goes out of scope: destroying a std::thread that is
    // still joinable ends the program.
    trickler.join();
}

// A loopback address of its own for each of several make-believe hosts: 127.0.0.2, ...
std::string Host(size_t number) {
    return "127.0.0." + std::to_string(2 + number);
}

// The 200 connections are spread over four hosts, 50 each, and stay open to the end of the test.
// Plain requests and an event stream must both work beside them.
TEST_F(BoardTest, TwoHundredIdleConnectionsLeaveItAnswering) {
    // From four other hosts, each within its share.
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Connection>(port_, Host(i % 4).c_str()));
        ASSERT_TRUE(idle.back()->Connected());
        // Odd numbers fall to hosts 1 and 3, so two hosts leave a request unfinished and the other
        // two say nothing at all.
        if (i % 2 == 1) {
            idle.back()->Send("GET /api/sta");  // half a request, never finished
        }
    }
    for (int round = 0; round < 3; ++round) {
        const auto response = Get("/api/state");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    EventStream stream(port_, host_);
    ASSERT_TRUE(stream.Open());
    EXPECT_TRUE(stream.Next("state"));
}

TEST_F(BoardTest, ConnectionsBeyondTheBoundAreClosedAtOnceAndTheBoardRecovers) {
    // From as many hosts as it takes, each within its share.
    const size_t hosts = Board::MAX_CONNECTIONS / BoardLimits{}.perAddress;
    std::vector<std::unique_ptr<Connection>> held;
    for (size_t i = 0; i < Board::MAX_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<Connection>(port_, Host(i % hosts).c_str()));
        ASSERT_TRUE(held.back()->Connected());
    }
    // The board takes connections in the order they came: these all have a thread.
    Connection beyond(port_, Host(hosts).c_str());
    // This one comes from a host that holds nothing yet, so only the bound on the total can be
    // what closes it.
    ASSERT_TRUE(beyond.Connected());  // the system accepts it; the board closes it
    EXPECT_TRUE(beyond.ClosedByPeer());
    // The last connection let in had sent nothing so far. Its answer shows that it was really
    // being served and not just waiting in the system's queue, even with the board full.
    ASSERT_TRUE(held.back()->Send(Request("GET", "/api/state", host_)));
    const auto answered = held.back()->ReadResponse();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);

    held.clear();
    // The held connections' threads see them closed; one of the next tries gets through.
    std::optional<HttpResponse> response;
    // A refused try gives no response and is repeated; the first one that gets an answer ends the
    // loop.
    for (int attempt = 0; attempt < 200 && !response; ++attempt) {
        response = Get("/api/state");
        if (!response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// One client asks for events and then reads nothing, while a second one reads everything. The
// updates must go on at their own pace and the second client must still get the last state.
TEST_F(BoardTest, AClientThatDoesNotReadHoldsUpNeitherTheStationNorOtherClients) {
    Connection stalled(port_);
    ASSERT_TRUE(stalled.Send(Request("GET", "/api/events", host_)));
    // Never read: its socket buffers fill, and the board's writes to it wait and then fail.
    EventStream watcher(port_, host_);
    ASSERT_TRUE(watcher.Open());
    // Reads in a thread of its own, so that the watcher keeps up while the station is changed
    // below. watched is declared after watcher: its destructor waits for the thread, and so runs
    // while watcher still exists.
    auto watched = std::async(std::launch::async, [&watcher] {
        for (;;) {
            const auto event = watcher.Next("state");
            if (!event) {
                return std::string("the stream ended");
            }
            const Json state = Json::parse(event->data);
            if (state["bays"][0]["state"] == "passed") {
                return event->data;
            }
        }
    });
    // Some 40 editions of 400 kB each: more than any socket buffer takes.
    const std::string longStatus(200000, 's');
    // The two bays carry 200000 characters each, which makes about 400 kB a state. block differs
    // each time, so each update is a real change, and the 20 ms between them give the board time
    // to send.
    for (uint32_t i = 1; i <= 100; ++i) {
        status_.Update([&](StationState& s) {
            s.bays[0].state = BayState::Writing;
            s.bays[0].block = i;
            s.bays[0].status = longStatus;
            s.bays[1].status = longStatus;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop sets this bay to Writing each time, so this is the one state that ends the watcher.
    // If the stream breaks off earlier, get() returns "the stream ended" and the comparison fails
    // with that text.
    status_.Update([](StationState& s) { s.bays[0].state = BayState::Passed; });
    EXPECT_EQ(watched.get(), status_.Snapshot().ToJson().dump());
}

// Start reports failure by a null result and a message that names the address and the system's
// reason. One case uses a port the first board already holds, the other an address from a
// documentation range that the machine is not expected to have.
TEST(BoardStart, RefusesAnAddressItCannotServe) {
    StationStatus status{TwoBays()};
    std::string error;
    const auto first = Board::Start({"127.0.0.1", 0}, status, error);
    ASSERT_TRUE(first) << error;
    const uint16_t taken = first->Address().port;
    const struct {
        WebAddress address;
        std::string message;
    } cases[] = {
        {{"127.0.0.1", taken},
         "Cannot serve the board on 127.0.0.1:" + std::to_string(taken) +
             ": Address already in use."},
        {{"192.0.2.1", 8080},
         "Cannot serve the board on 192.0.2.1:8080: Cannot assign requested address."},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_FALSE(Board::Start(c.address, status, message)) << c.message;
        // Only the start has to match, so the message may go on after the system's reason.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    // The first board still serves.
    const auto response =
        Exchange(taken, Request("GET", "/api/state", "127.0.0.1:" + std::to_string(taken)));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// The three connections stand for what a thread of the board may be waiting on when it stops: an
// event stream, a request that is never finished, and a client that has sent nothing.
TEST(BoardStop, CutsEveryConnectionAndReturns) {
    StationStatus status{TwoBays()};
    std::string error;
    auto board = Board::Start({"127.0.0.1", 0}, status, error);
    ASSERT_TRUE(board) << error;
    const uint16_t port = board->Address().port;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EventStream stream(port, host);
    ASSERT_TRUE(stream.Open());
    ASSERT_TRUE(stream.Next("state"));
    Connection dripping(port);  // a request that is never finished
    ASSERT_TRUE(dripping.Send("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: "));
    Connection idle(port);
    ASSERT_TRUE(idle.Connected());

    // Has to return although none of the clients does anything to end its connection; a board that
    // waited for them would hang here.
    board.reset();

    EXPECT_FALSE(stream.Next("state"));
    EXPECT_TRUE(dripping.ClosedByPeer());
    EXPECT_TRUE(idle.ClosedByPeer());
    Connection refused(port);
    // With the board gone nothing listens on the port any more, so the system itself turns the
    // connection away.
    EXPECT_FALSE(refused.Connected());
}

}  // namespace
}  // namespace zorvane
