#include "lineview/line_filter.h"
#include "lineview/line_state.h"

#include <gtest/gtest.h>

#include "records/write_record.h"

using namespace zorvane;
using Clock = std::chrono::system_clock;

namespace {

const Clock::time_point AT = Clock::time_point{} + std::chrono::hours(24 * 365 * 55);

const char* const ONLINE =
    R"({"online":true,"host":"pc7","since":"2025-06-02T08:00:00.000Z","version":"1.0.0.1"})";
const char* const OFFLINE =
    R"({"online":false,"host":"pc7","since":"2025-06-02T08:00:00.000Z","version":"1.0.0.1"})";
const char* const STATE =
    R"({"image":{"path":"fw.bin","sha256":"ab","kind":"firmware","bytes":3280,"blocks":13},)"
    R"("started":"2025-06-02T08:00:00.000Z","passed":3,"failed":1,"bays":[)"
    R"({"port":"/dev/ttyUSB0","bay":"A1","state":"writing","block":2,"blocks":13},)"
    R"({"port":"/dev/ttyUSB1","bay":"A2","state":"waiting","block":0,"blocks":13}]})";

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

TEST(LineState, RefusesWhatNoStationSends) {
    const struct {
        const char* topic;
        const char* payload;
    } cases[] = {
        {"plant1/st1/status", "not json"},
        {"plant1/st1/status", R"({"host":"pc7"})"},  // no "online"
        {"plant1/st1/state", "[1,2]"},
        {"plant1/st1/records", R"({"time":"x"})"},  // no status
        {"plant1/st1/other", "{}"},
        {"status", ONLINE},
    };
    LineState line("plant1/+");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        const uint64_t version = line.StateWithVersion().second;
        EXPECT_FALSE(line.Take(c.topic, c.payload, false, AT));
        EXPECT_EQ(line.StateWithVersion().second, version);
    }
    EXPECT_TRUE(line.StateWithVersion().first["stations"].empty());
}

// QoS 1 delivers at least once: a record seen twice is kept once, in arrival order.
TEST(LineState, RecordsKeptOnceNewestLast) {
    LineState line("zorvane/+");
    for (const char* id : {"a", "b", "a", "c", "b"}) {
        EXPECT_TRUE(line.Take("zorvane/pc7/records", Record(id), false, AT));
    }
    const auto records = line.LastRecords(10);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["id"], "a");
    EXPECT_EQ(records[2]["id"], "c");
    EXPECT_EQ(records[2]["station"], "zorvane/pc7");
    EXPECT_EQ(line.LastRecords(1)[0]["id"], "c");

    for (size_t i = 0; i < LineState::RECORDS_KEPT + 5; ++i) {
        line.Take("zorvane/pc7/records", Record("n" + std::to_string(i)), false, AT);
    }
    EXPECT_EQ(line.LastRecords(1000).size(), LineState::RECORDS_KEPT);
}

TEST(LineState, WaitersWakeOnChangeAndClose) {
    LineState line("zorvane/+");
    const uint64_t seen = line.StateWithVersion().second;
    line.SetBroker("connected");
    EXPECT_NE(line.WaitForChange(seen, std::chrono::milliseconds(0)), seen);
    EXPECT_EQ(line.StateWithVersion().first["broker"], "connected");
    line.Close();
    EXPECT_TRUE(line.Closed());
}

TEST(LineFilter, AcceptsPrefixesWithWholeLevelWildcards) {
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
