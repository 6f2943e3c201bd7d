/*
 * Feeds a LineState with topics and payloads and checks the view it builds of several stations.
 * Take sorts a message by the topic's last level into status, state or records and treats the
 * levels before it as the station's name; accepted ones change what StateWithVersion, LastRecords
 * and PartsWithVersion give back. AllSent and ChangesEvent then turn the parts into stream events,
 * with SentParts remembering what one stream already has. Two neighbours are tested without a
 * LineState: CheckLineFilter, which judges a filter, and ParseLineMessage, which judges one
 * payload.
 */
#include "lineview/line_filter.h"
#include "lineview/line_state.h"

#include "board/board_feed.h"
#include "lineview/line_message.h"

#include <gtest/gtest.h>

#include "records/write_record.h"

using namespace zorvane;
using Clock = std::chrono::system_clock;

namespace {

// A fixed time, so that the text in "changed" can be compared exactly. It lies 20,075 days after
// the epoch, a little short of 55 calendar years because leap days are left out.
const Clock::time_point AT = Clock::time_point{} + std::chrono::hours(24 * 365 * 55);

const char* const ONLINE =
    R"({"online":true,"host":"pc7","since":"2025-06-02T08:00:00.000Z","version":"1.0.0.1"})";
const char* const OFFLINE =
    R"({"online":false,"host":"pc7","since":"2025-06-02T08:00:00.000Z","version":"1.0.0.1"})";
// Two bays, one of them writing, give the totals the tests expect. The text must stay an object
// with members that ends in its closing brace: two tests add a field by inserting a comma and the
// field before the last character. It carries no release, so it also serves as the state of a
// station that has none.
const char* const STATE =
    R"({"image":{"path":"fw.bin","sha256":"ab","kind":"firmware","bytes":3280,"blocks":13},)"
    R"("started":"2025-06-02T08:00:00.000Z","passed":3,"failed":1,"bays":[)"
    R"({"port":"/dev/ttyUSB0","bay":"A1","state":"writing","block":2,"blocks":13},)"
    R"({"port":"/dev/ttyUSB1","bay":"A2","state":"waiting","block":0,"blocks":13}]})";

// id is pasted in unescaped, so it must not hold quotes, backslashes or control characters.
std::string Record(const std::string& id) {
    return R"({"time":"2025-06-02T08:14:03.512Z","host":"pc7","status":"Updating firmware...Done","exit":0,"id":")" +
           id + R"("})";
}

}  // namespace

TEST(LineState, StationsTotalsAndPresence) {
    LineState line("plant1/+");
    EXPECT_TRUE(line.Take("plant1/st1/status", ONLINE, true, AT));
    EXPECT_TRUE(line.Take("plant1/st1/state", STATE, true, AT));
    EXPECT_TRUE(line.Take("plant1/st2/status", OFFLINE, true, AT));
    const OrderedJson state = line.StateWithVersion().first;
    EXPECT_EQ(state["filter"], "plant1/+");
    // The totals sum over the stations: st1 alone has sent a state, so its 2 bays, 1 writing, 3
    // passed and 1 failed are the line's. st2 adds to the station count but, being offline, not to
    // online.
    EXPECT_EQ(state["totals"],
              OrderedJson::parse(
                  R"({"stations":2,"online":1,"bays":2,"writing":1,"passed":3,"failed":1})"));
    ASSERT_EQ(state["stations"].size(), 2u);
    const OrderedJson& st1 = state["stations"][0];
    EXPECT_EQ(st1["station"], "plant1/st1");
    EXPECT_EQ(st1["online"], true);
    EXPECT_EQ(st1["host"], "pc7");
    EXPECT_EQ(st1["state"], OrderedJson::parse(STATE));
    // Retained at subscription: when st2 went offline is not known here.
    EXPECT_EQ(state["stations"][1]["online"], false);
    EXPECT_TRUE(state["stations"][1]["changed"].is_null());

    // Seen going offline while the view runs: it knows since when.
    EXPECT_TRUE(line.Take("plant1/st1/status", OFFLINE, false, AT));
    const OrderedJson after = line.StateWithVersion().first;
    EXPECT_EQ(after["stations"][0]["online"], false);
    EXPECT_EQ(after["stations"][0]["changed"], UtcTimestamp(AT));
    EXPECT_EQ(after["totals"]["online"], 0);

    // Both retained topics cleared: the station was retired.
    EXPECT_TRUE(line.Take("plant1/st2/status", "", false, AT));
    EXPECT_EQ(line.StateWithVersion().first["stations"].size(), 1u);
}

TEST(LineState, IgnoresWhatNoStationSends) {
    const struct {
        const char* topic;
        const char* payload;
    } cases[] = {
        {"plant1/st1/other", "{}"},
        {"status", ONLINE},
    };
    LineState line("plant1/+");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        // The version is what waiters compare, so an ignored message must leave it as it was, or
        // they would wake for nothing. The first row has an unknown last level, the second a known
        // one with no station before it.
        const uint64_t version = line.StateWithVersion().second;
        EXPECT_FALSE(line.Take(c.topic, c.payload, false, AT));
        EXPECT_EQ(line.StateWithVersion().second, version);
    }
    EXPECT_TRUE(line.StateWithVersion().first["stations"].empty());
}

// A message that does not fit is ignored for its station alone: the station keeps what it had,
// its entry says why until a message of that kind fits again, the console is told once, and the
// other stations are untouched.
TEST(LineState, OddMessageIgnoredForItsStationAlone) {
    // Far over the 32-level limit, and deep enough that a parser recursing once per level could
    // run out of stack. The state row is an array and the record row nests braces without keys,
    // which is not JSON; both still report the depth, so that check has to win over syntax and
    // type.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepRecord = R"({"time":"t","status":"s","x":)" + std::string(100000, '{') +
                                   std::string(100000, '}') + "}";
    std::string large = STATE;
    // A well-formed state apart from its size: the label alone has LINE_MESSAGE_MAX characters, so
    // the whole payload is over the limit whatever else it holds.
    large.insert(large.size() - 1, R"(,"labels":")" + std::string(LINE_MESSAGE_MAX, 'x') + "\"");
    const struct {
        const char* kind;
        std::string payload;
        const char* why;
    } cases[] = {
        {"status", R"({"online":"yes"})", R"("online" is not true or false)"},
        {"status", R"({"online":null})", R"("online" is not true or false)"},
        {"status", R"({"host":"pc7"})", R"("online" is missing)"},
        {"status", R"({"online":true,"host":5})", R"("host" is not text or null)"},
        {"status", "not json", "not JSON"},
        {"status", "\"text\"", "not a JSON object"},
        {"state", R"({"bays":[{"state":5}]})", R"(bay 1: "state" is not text)"},
        {"state", R"({"bays":{"state":"writing"}})", R"("bays" is not a list)"},
        {"state", R"({"passed":-1})", R"("passed" is not a count (a whole number from 0))"},
        {"state", R"({"failed":"3"})", R"("failed" is not a count (a whole number from 0))"},
        {"state", "[1,2]", "not a JSON object"},
        {"state", deep, "nested deeper than 32 levels"},
        {"state", large, "larger than 1 MiB"},
        {"state", "{\"bays\":[],\"x\":\"\xff\"}", "not JSON"},
        {"records", R"({"time":"x"})", R"("status" is missing)"},
        {"records", R"({"time":"x","status":"Done","id":7})", R"("id" is not text or null)"},
        {"records", R"({"time":"x","status":"Done","exit":"0"})",
         R"("exit" is not a whole number)"},
        {"records", deepRecord, "nested deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.payload.substr(0, 60));
        LineState line("plant1/+");
        ASSERT_TRUE(line.Take("plant1/st1/status", ONLINE, true, AT));
        ASSERT_TRUE(line.Take("plant1/st1/state", STATE, true, AT));
        ASSERT_TRUE(line.Take("plant1/st2/state", STATE, true, AT));
        const OrderedJson before = line.StateWithVersion().first;

        std::string notice;
        const std::string topic = std::string("plant1/st1/") + c.kind;
        // Take returns false although the station's entry changes: the result says that the
        // message was not accepted, not that there is nothing new to show.
        EXPECT_FALSE(line.Take(topic, c.payload, true, AT, &notice));
        EXPECT_NE(notice.find(topic + " ignored: " + c.why), std::string::npos) << notice;
        OrderedJson after = line.StateWithVersion().first;
        const std::string problem = after["stations"][0]["problem"];
        // rfind with position 0 tests for a prefix. The entry names just the kind, as it already
        // stands under its station, while the console notice gives the whole topic.
        EXPECT_EQ(problem.rfind(std::string(c.kind) + " ignored: " + c.why, 0), 0u) << problem;
        // With the problem blanked, one comparison covers everything else in the view, st2 and the
        // totals included.
        after["stations"][0]["problem"] = nullptr;
        EXPECT_EQ(after, before);  // what it had is kept, st2 untouched
        EXPECT_TRUE(line.LastRecords(10).empty());

        // Said once while it lasts, then cleared by a message of that kind that fits.
        notice.clear();
        EXPECT_FALSE(line.Take(topic, c.payload, true, AT, &notice));
        EXPECT_EQ(notice, "");
        const std::string good = std::string(c.kind) == "status"  ? ONLINE
                                 : std::string(c.kind) == "state" ? STATE
                                                                  : Record("r1");
        EXPECT_TRUE(line.Take(topic, good, false, AT, &notice));
        EXPECT_TRUE(line.StateWithVersion().first["stations"][0]["problem"].is_null());
        // The good message ended the first spell, so the same payload counts as new trouble and is
        // announced again.
        EXPECT_FALSE(line.Take(topic, c.payload, true, AT, &notice));
        EXPECT_NE(notice, "");
    }
}

// A station known only by what was ignored still has its section, and goes once cleared.
TEST(LineState, StationKnownOnlyByAnOddMessage) {
    LineState line("plant1/+");
    std::string notice;
    // The station name holds an escape sequence that would clear a terminal. The notice must spell
    // the ESC byte as the four characters \x1b, since it is meant for a console; the topic itself
    // is matched with the raw byte when it is cleared below.
    EXPECT_FALSE(line.Take("plant1/\x1b[2J/status", R"({"online":"yes"})", true, AT, &notice));
    EXPECT_EQ(notice.find("plant1/\\x1b[2J/status ignored"), 0u) << notice;
    const OrderedJson state = line.StateWithVersion().first;
    ASSERT_EQ(state["stations"].size(), 1u);
    EXPECT_EQ(state["stations"][0]["online"], false);
    EXPECT_EQ(state["totals"]["stations"], 1);
    // This is accepted although no earlier message was: the empty payload drops the entry that the
    // ignored one created.
    EXPECT_TRUE(line.Take("plant1/\x1b[2J/status", "", true, AT));
    EXPECT_TRUE(line.StateWithVersion().first["stations"].empty());
}

// The event stream's parts: after the whole line, a stream gets the stations that changed and
// the names of those gone, each once.
TEST(LineState, PartsSendOnlyWhatChanged) {
    LineState line("plant1/+");
    line.Take("plant1/st1/status", ONLINE, true, AT);
    line.Take("plant1/st2/status", ONLINE, true, AT);
    line.Take("plant1/st3/status", ONLINE, true, AT);
    // The memory of one stream. AllSent marks the parts as delivered with the whole line;
    // ChangesEvent later compares against that memory and against the head the stream last got,
    // and returns an empty string when neither differs.
    SentParts sent;
    std::optional<BoardParts> parts = line.PartsWithVersion();
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->parts.size(), 3u);
    AllSent(*parts, sent);
    std::string head = parts->head;
    EXPECT_EQ(ChangesEvent(*parts, head, sent), "");

    // Three kinds of change: st2 gains a state, st3 goes and st0 is new. st1 stays as it was and
    // must be absent from the event, which is why 3 stations are counted but 2 are listed.
    line.Take("plant1/st2/state", STATE, false, AT);
    line.Take("plant1/st3/status", "", false, AT);
    line.Take("plant1/st0/status", OFFLINE, false, AT);
    parts = line.PartsWithVersion();
    const std::string event = ChangesEvent(*parts, head, sent);
    ASSERT_EQ(event.rfind("event: changes\ndata: ", 0), 0u) << event;
    const OrderedJson changes = OrderedJson::parse(event.substr(event.find('{')));
    EXPECT_EQ(changes["totals"]["stations"], 3);
    ASSERT_EQ(changes["stations"].size(), 2u);
    EXPECT_EQ(changes["stations"][0]["station"], "plant1/st0");
    EXPECT_EQ(changes["stations"][1]["station"], "plant1/st2");
    EXPECT_EQ(changes["stations"][1]["state"], OrderedJson::parse(STATE));
    EXPECT_EQ(changes["gone"], OrderedJson::parse(R"(["plant1/st3"])"));
    // The caller moves head on itself, while ChangesEvent has recorded the stations in sent:
    // AllSent is not called again here, and yet the next call finds nothing to send.
    head = parts->head;
    EXPECT_EQ(ChangesEvent(*parts, head, sent), "");
    // The parts add up to what /api/state serves.
    const OrderedJson whole = line.StateWithVersion().first;
    ASSERT_EQ(whole["stations"].size(), parts->parts.size());
    for (size_t i = 0; i < parts->parts.size(); ++i) {
        EXPECT_EQ(OrderedJson::parse(*parts->parts[i].json), whole["stations"][i]);
    }
}

// QoS 1 delivers at least once: a record seen twice is kept once, in arrival order.
TEST(LineState, RecordsKeptOnceNewestLast) {
    LineState line("zorvane/+");
    // a and b come twice. The repeat is accepted but neither added nor moved, so the order stays
    // a, b, c, with c at index 2.
    for (const char* id : {"a", "b", "a", "c", "b"}) {
        EXPECT_TRUE(line.Take("zorvane/pc7/records", Record(id), false, AT));
    }
    const auto records = line.LastRecords(10);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["id"], "a");
    EXPECT_EQ(records[2]["id"], "c");
    EXPECT_EQ(records[2]["station"], "zorvane/pc7");
    EXPECT_EQ(line.LastRecords(1)[0]["id"], "c");

    // These ids are all new, so more than RECORDS_KEPT records arrive and some have to give way;
    // asking for 1000 shows that the cap, not the request, sets the size.
    for (size_t i = 0; i < LineState::RECORDS_KEPT + 5; ++i) {
        line.Take("zorvane/pc7/records", Record("n" + std::to_string(i)), false, AT);
    }
    EXPECT_EQ(line.LastRecords(1000).size(), LineState::RECORDS_KEPT);
}

TEST(LineState, WaitersWakeOnChangeAndClose) {
    LineState line("zorvane/+");
    const uint64_t seen = line.StateWithVersion().second;
    line.SetBroker("connected");
    // seen was read before the change, so the wait finds a newer version at once and a zero
    // timeout is enough. No second thread is involved.
    EXPECT_NE(line.WaitForChange(seen, std::chrono::milliseconds(0)), seen);
    EXPECT_EQ(line.StateWithVersion().first["broker"], "connected");
    line.Close();
    EXPECT_TRUE(line.Closed());
}

TEST(LineFilter, AcceptsPrefixesWithWholeLevelWildcards) {
    // A + has to fill a whole level. Empty levels, the # wildcard, a leading $SYS, control
    // characters and bytes that are not UTF-8 are refused. The bytes c2 9b are well-formed UTF-8,
    // but for the control character U+009B, so that row is refused, while c3 a9, an accented
    // letter, passes.
    const struct {
        const char* filter;
        bool accepted;
    } cases[] = {
        {"zorvane/+", true},
        {"plant1/flash/+/+", true},
        {"plant1/flash/line2/st07", true},
        {"+", true},
        {"", false},
        {"zorvane/", false},
        {"/zorvane", false},
        {"a//b", false},
        {"zorvane/#", false},
        {"zorvane/st+", false},
        {"$SYS/+", false},
        {"plant1/\x01/+", false},
        {"plant1/\x1b[2J/+", false},
        {"plant1/st\x7f/+", false},
        {"plant1/st\xc2\x9b/+", false},
        {"plant1/st\xff/+", false},
        {"plant1/st\xc3\xa9/+", true},
        {"a/+b/c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        std::string error;
        EXPECT_EQ(CheckLineFilter(c.filter, error), c.accepted) << error;
        EXPECT_EQ(error.empty(), c.accepted);
    }
    std::string error;
    EXPECT_FALSE(CheckLineFilter(std::string(201, 'a'), error));
}

namespace {

// A station's state following TOPIC, with the release NAME of SEQUENCE taken (none: waiting).
std::string ReleaseState(const char* name, uint64_t sequence, const char* topic = "plant1/rel") {
    OrderedJson state = OrderedJson::parse(STATE);
    state["release"] = {{"topic", topic},
                        {"name", name ? OrderedJson(name) : OrderedJson()},
                        {"sequence", name ? OrderedJson(sequence) : OrderedJson()},
                        {"sha256", name ? OrderedJson("ab") : OrderedJson()},
                        {"since", name ? OrderedJson("2025-06-02T08:10:00.000Z") : OrderedJson()},
                        {"refused", nullptr}};
    return state.dump();
}

}  // namespace

// Each station's release, and which are behind the newest any station of the line has taken on
// their release topic: offline stations count (their state stays retained), a station writing an
// image file has no release and counts for nothing.
TEST(LineState, ReleasesAndTheStationsBehind) {
    struct Message {
        const char* station;
        const char* kind;
        std::string payload;
    };
    // The messages are taken in order, so a later state from a station replaces its earlier one.
    // The sequence decides which release is newer, and it is compared within one topic: 90 on
    // plant1/press does not put the station at 6 on plant1/rel behind.
    const struct {
        const char* name;
        std::vector<Message> messages;
        // Per station, in the view's order: its release's name ("" none), and the newest release
        // it is behind ("" not behind).
        std::vector<std::pair<const char*, const char*>> shown;
        const char* newest;  // the line's newest release ("" none)
    } cases[] = {
        {"all on one release",
         {{"st1", "state", ReleaseState("fw-2.4.1", 7)},
          {"st2", "state", ReleaseState("fw-2.4.1", 7)}},
         {{"fw-2.4.1", ""}, {"fw-2.4.1", ""}},
         "fw-2.4.1"},
        {"one behind",
         {{"st1", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "state", ReleaseState("fw-2.4.1", 7)},
          {"st3", "state", ReleaseState("fw-2.4.1", 7)}},
         {{"fw-2.4.0", "fw-2.4.1"}, {"fw-2.4.1", ""}, {"fw-2.4.1", ""}},
         "fw-2.4.1"},
        {"an offline one behind, its last release kept",
         {{"st1", "state", ReleaseState("fw-2.4.1", 7)},
          {"st2", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "status", OFFLINE}},
         {{"fw-2.4.1", ""}, {"fw-2.4.0", "fw-2.4.1"}},
         "fw-2.4.1"},
        {"the newest on an offline station",
         {{"st1", "state", ReleaseState("fw-2.4.1", 7)},
          {"st1", "status", OFFLINE},
          {"st2", "state", ReleaseState("fw-2.4.0", 6)}},
         {{"fw-2.4.1", ""}, {"fw-2.4.0", "fw-2.4.1"}},
         "fw-2.4.1"},
        {"a station without releases",
         {{"st1", "state", STATE}, {"st2", "state", ReleaseState("fw-2.4.0", 6)}},
         {{"", ""}, {"fw-2.4.0", ""}},
         "fw-2.4.0"},
        {"one waiting for its first release",
         {{"st1", "state", ReleaseState(nullptr, 0)},
          {"st2", "state", ReleaseState("fw-2.4.0", 6)}},
         {{"", "fw-2.4.0"}, {"fw-2.4.0", ""}},
         "fw-2.4.0"},
        {"a newer release arriving makes the others behind",
         {{"st1", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "state", ReleaseState("fw-2.4.0", 6)},
          {"st3", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "state", ReleaseState("fw-2.4.1", 7)}},
         {{"fw-2.4.0", "fw-2.4.1"}, {"fw-2.4.1", ""}, {"fw-2.4.0", "fw-2.4.1"}},
         "fw-2.4.1"},
        {"a release without a name still counts by its sequence",
         {{"st1", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "state", R"({"bays":[],"release":{"topic":"plant1/rel","sequence":7}})"}},
         {{"fw-2.4.0", "sequence 7"}, {"", ""}},
         "sequence 7"},
        {"the newest station retired: none behind",
         {{"st1", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "state", ReleaseState("fw-2.4.1", 7)},
          {"st2", "state", ""}},
         {{"fw-2.4.0", ""}},
         "fw-2.4.0"},
        {"another release topic is another product",
         {{"st1", "state", ReleaseState("fw-2.4.0", 6)},
          {"st2", "state", ReleaseState("press-9", 90, "plant1/press")}},
         {{"fw-2.4.0", ""}, {"press-9", ""}},
         "fw-2.4.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineState line("plant1/+");
        for (const Message& m : c.messages) {
            ASSERT_TRUE(
                line.Take(std::string("plant1/") + m.station + "/" + m.kind, m.payload, false, AT));
        }
        const OrderedJson state = line.StateWithVersion().first;
        // Checked before the loop, which indexes the stations by the size of shown; in the retired
        // case one entry is left, not two.
        ASSERT_EQ(state["stations"].size(), c.shown.size()) << state.dump();
        for (size_t i = 0; i < c.shown.size(); ++i) {
            const OrderedJson& release = state["stations"][i]["release"];
            SCOPED_TRACE(state["stations"][i]["station"].get<std::string>());
            // A station whose state has no release gets a null entry and must be expected with two
            // empty strings. One waiting for its first release does have an entry, with a null
            // name and possibly a release it is behind.
            if (release.is_null()) {
                EXPECT_STREQ(c.shown[i].first, "");
                EXPECT_STREQ(c.shown[i].second, "");
                continue;
            }
            EXPECT_EQ(release["name"].is_null() ? "" : release["name"].get<std::string>(),
                      c.shown[i].first);
            EXPECT_EQ(release["behind"].is_null() ? "" : release["behind"].get<std::string>(),
                      c.shown[i].second);
            EXPECT_EQ(release["since"].is_null(), release["name"].is_null());
        }
        std::string newest;
        for (const auto& release : state["releases"]) {
            if (release["topic"] == "plant1/rel") {
                // A nameless newest release appears in this list as "sequence 7", although the
                // station's own entry keeps a null name. A null here would make the conversion to
                // std::string throw.
                newest = release["name"];
            }
        }
        EXPECT_EQ(newest, c.newest);
    }
}

// A newer release taken by one station changes the others' entries too: a page's next changes
// carry them, though only that station sent anything.
TEST(LineState, ANewerReleaseSendsTheStationsItPutsBehind) {
    LineState line("plant1/+");
    for (const char* station : {"st1", "st2", "st3"}) {
        line.Take(std::string("plant1/") + station + "/state", ReleaseState("fw-2.4.0", 6), true,
                  AT);
    }
    // st4 has no release, so the newer one cannot put it behind; it is here to show that it stays
    // out of the changes.
    line.Take("plant1/st4/state", STATE, true, AT);
    SentParts sent;
    std::optional<BoardParts> parts = line.PartsWithVersion();
    AllSent(*parts, sent);
    std::string head = parts->head;

    line.Take("plant1/st2/state", ReleaseState("fw-2.4.1", 7), false, AT);
    parts = line.PartsWithVersion();
    const std::string event = ChangesEvent(*parts, head, sent);
    ASSERT_EQ(event.rfind("event: changes\ndata: ", 0), 0u) << event;
    const OrderedJson changes = OrderedJson::parse(event.substr(event.find('{')));
    EXPECT_EQ(changes["releases"],
              OrderedJson::parse(R"([{"topic":"plant1/rel","name":"fw-2.4.1","sequence":7}])"));
    std::vector<std::string> names;
    for (const auto& station : changes["stations"]) {
        names.push_back(station["station"]);
        // st2 holds the newest release and has nothing to catch up on; st1 and st3 must name the
        // one they are behind.
        EXPECT_EQ(station["release"]["behind"].is_null(), station["station"] == "plant1/st2");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"plant1/st1", "plant1/st2", "plant1/st3"}));
}

// The release is read by the view: one of another shape is ignored like any odd state.
TEST(LineState, OddReleaseIgnored) {
    const struct {
        const char* release;
        const char* why;
    } cases[] = {
        {R"("fw")", R"("release" is not an object)"},
        {R"({"name":"fw"})", R"(release: "topic" is missing)"},
        {R"({"topic":"t","sequence":-1})",
         R"(release: "sequence" is not a count (a whole number from 0) or null)"},
        {R"({"topic":"t","sequence":"7"})",
         R"(release: "sequence" is not a count (a whole number from 0) or null)"},
        {R"({"topic":"t","name":7})", R"(release: "name" is not text or null)"},
        {R"({"topic":"t","since":false})", R"(release: "since" is not text or null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        std::string payload = STATE;
        // Goes in before the closing brace of a state that is otherwise accepted, so the release
        // is what the parser objects to.
        payload.insert(payload.size() - 1, std::string(R"(,"release":)") + c.release);
        OrderedJson value;
        std::string why;
        EXPECT_FALSE(ParseLineMessage(LineMessageKind::State, payload, value, why));
        EXPECT_EQ(why, c.why);
    }
}
