// The archive's store against a real PostgreSQL (the test program's own server, a database per
// test): its schema, what becomes of each message, whole batches or nothing, and outages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/record_store.h"
#include "integration/postgres_process.h"
#include "records/sha256.h"
#include "support/lines.h"

namespace {

using testing_support::SharedPostgres;
using zorvane::ArchiveMessage;
using zorvane::StoredAs;
using zorvane::StoreOutcome;

// Records of three versions: the first, before bays, units and ids; one with all of them; and one
// of a station that follows releases.
const std::string OLD =
    R"({"time":"2025-06-01T22:10:00.100Z","host":"line3-station2","port":"/dev/ttyPLC1",)"
    R"("image":"fw-2.1.bin","sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e",)"
    R"("kind":"firmware","bytes":3280,"blocks":13,"acknowledged":13,)"
    R"("status":"Updating firmware...Done","exit":0,"seconds":0.262})";

// The same arguments give the same bytes, which the tests use for a repeat, while another unit or
// exit under the same id makes a conflict. Both strings go into the JSON unescaped, so pass only
// text without quotes or backslashes.
std::string Record(const std::string& id, const std::string& unit, int exit = 0) {
    return R"({"time":"2025-06-02T08:14:03.512Z","host":"line3-station2","port":"/dev/ttyUSB0",)"
           R"("image":"fw-2.2.bin","sha256":"5c1f0e3b2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b",)"
           R"("kind":"firmware","bytes":3312,"blocks":13,"acknowledged":13,)"
           R"("status":"Updating firmware...Done","exit":)" +
           std::to_string(exit) + R"(,"seconds":1.504,"bay":"A1","unit":")" + unit +
           R"(","device":{"vid":"0403","pid":"6001","serial":"A50285BI","location":"1-1.2"},)"
           R"("id":")" +
           id + R"("})";
}

// Here unit and device are present but null, unlike in OLD, which lacks them; both forms must end
// as NULL columns. The release object supplies the release_name and release_sequence columns.
const std::string RELEASED =
    R"({"time":"2025-06-03T07:00:00.000Z","host":"line4-station1","port":"/dev/ttyUSB1",)"
    R"("image":"fw-2.4.1","sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e",)"
    R"("kind":"firmware","bytes":3280,"blocks":13,"acknowledged":13,"status":"Updating firmware...Done",)"
    R"("exit":0,"seconds":0.3,"bay":"B2","unit":null,"device":null,)"
    R"("id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e41",)"
    R"("release":{"name":"fw-2.4.1","sequence":1797426338,"sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e"}})";

// Each test has a database to itself, so it can expect exact row counts. The server and its roles
// are shared, so a test that stops the server or creates a role affects the others.
class ArchiveStoreTest : public testing::Test {
  protected:
    void SetUp() override { conninfo_ = SharedPostgres().NewDatabase(); }

    // A failure is only recorded here and null comes back, so callers assert on the result before
    // they dereference it.
    std::unique_ptr<zorvane::RecordStore> Open() {
        std::string error;
        auto store = zorvane::OpenPostgresStore(conninfo_, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // Runs apart from the store's own connection and so sees only what the store has committed.
    // Rows come back as text, one per line with | between columns, and booleans as t or f.
    std::string Sql(const std::string& sql) {
        const auto result = SharedPostgres().Sql(conninfo_, sql);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    // For batches that must succeed. The check does not stop the test, so callers that index the
    // outcomes assert their size first.
    std::vector<StoreOutcome> Store(zorvane::RecordStore& store,
                                    const std::vector<ArchiveMessage>& batch) {
        std::vector<StoreOutcome> outcomes;
        std::string error;
        EXPECT_TRUE(store.Store(batch, outcomes, error)) << error;
        return outcomes;
    }

    // Holds key=value pairs separated by spaces, so a test can append another, such as a user.
    std::string conninfo_;
};

TEST_F(ArchiveStoreTest, MakesItsSchemaOnAnEmptyDatabaseAndKeepsItAndItsDataOnTheNextOpen) {
    {
        auto store = Open();
        ASSERT_TRUE(store);
        Store(*store, {{"plant/line3-station2", Record("id-1", "SN1")}});
    }
    const std::string version = Sql("SELECT version FROM zorvane_schema_migrations");
    EXPECT_EQ(version, "1\n2\n3\n");
    auto again = Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(Sql("SELECT version FROM zorvane_schema_migrations"), version);
    EXPECT_EQ(Sql("SELECT id, station, unit FROM zorvane_records"),
              "id-1|plant/line3-station2|SN1\n");
}

TEST_F(ArchiveStoreTest, ArchivesStartingAtOnceOnAnEmptyDatabaseMakeItsSchemaOnce) {
    std::vector<std::thread> starts;
    std::vector<std::string> errors(4);
    std::vector<bool> opened(errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
        starts.emplace_back(
            [&, i] { opened[i] = zorvane::OpenPostgresStore(conninfo_, errors[i]) != nullptr; });
    }
    for (auto& start : starts) {
        start.join();
    }
    for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_TRUE(opened[i]) << errors[i];
    }
    EXPECT_EQ(Sql("SELECT version FROM zorvane_schema_migrations ORDER BY version"), "1\n2\n3\n");
}

TEST_F(ArchiveStoreTest, TellsNewAgainConflictAndRejectedAndKeepsEachWhereItBelongs) {
    auto store = Open();
    ASSERT_TRUE(store);
    const std::string notUtf8 = "{\"time\":\"\xff\xfe\"}\n";
    const std::vector<ArchiveMessage> batch = {
        {"plant/s1", Record("id-1", "SN1")},
        {"plant/s1", Record("id-1", "SN1")},     // again, in the same batch
        {"plant/s2", Record("id-1", "SN9", 5)},  // the same id, other content
        {"plant/s1", "station restarted at 10:02"},
        {"plant/s1", R"({"event":"plugged","bay":"A1"})"},
        {"plant/s1", notUtf8},
        {"plant/s1", R"({"time":"2025-06-02T08:14:03.512Z","port":"p","image":"i","sha256":null,)"
                     R"("status":"a\u0000b","exit":0,"seconds":1})"},
        {"plant/s3", OLD},
        {"plant/s4", RELEASED},
    };
    const auto outcomes = Store(*store, batch);
    ASSERT_EQ(outcomes.size(), batch.size());
    const std::vector<StoredAs> expected = {
        StoredAs::New,      StoredAs::Again,    StoredAs::Conflict,
        StoredAs::Rejected, StoredAs::Rejected, StoredAs::Rejected,
        StoredAs::Rejected, StoredAs::New,      StoredAs::New};
    for (size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(outcomes[i].as, expected[i]) << "message " << i;
    }
    // A record without an id is kept under one made from its line's bytes.
    const std::string oldId =
        "sha256:" + *zorvane::Sha256Hex(reinterpret_cast<const uint8_t*>(OLD.data()), OLD.size());
    EXPECT_EQ(outcomes[7].id, oldId);
    EXPECT_EQ(outcomes[2].id, "id-1");

    EXPECT_EQ(
        Sql("SELECT id, station, time, bay, port, coalesce(unit, '-'), image, coalesce(kind, '-'), "
            "sha256 IS NULL, exit_code, seconds, coalesce(device_serial, '-'), "
            "coalesce(release_name, '-'), coalesce(release_sequence::text, '-'), "
            "record->>'host' FROM zorvane_records ORDER BY received"),
        "id-1|plant/s1|2025-06-02 08:14:03.512+00|A1|/dev/ttyUSB0|SN1|fw-2.2.bin|firmware|f|0|"
        "1.504|A50285BI|-|-|line3-station2\n" +
            oldId +
            "|plant/s3|2025-06-01 22:10:00.1+00|/dev/ttyPLC1|/dev/ttyPLC1|-|fw-2.1.bin|firmware|f|"
            "0|0.262|-|-|-|line3-station2\n"
            "0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e41|plant/s4|2025-06-03 07:00:00+00|B2|/dev/ttyUSB1|"
            "-|fw-2.4.1|firmware|f|0|0.3|-|fw-2.4.1|1797426338|line4-station1\n");
    EXPECT_EQ(Sql("SELECT id, station, record->>'unit' FROM zorvane_conflicts"),
              "id-1|plant/s2|SN9\n");
    // Its line as the station wrote it, not as the database's JSON spells it again.
    EXPECT_EQ(Sql("SELECT line FROM zorvane_conflicts"), Record("id-1", "SN9", 5) + "\n");
    // Every rejected payload byte for byte, even one that is not UTF-8.
    const std::string rejected = Sql(
        "SELECT station, encode(payload, 'hex'), reason FROM zorvane_rejected ORDER BY received");
    EXPECT_NE(rejected.find("plant/s1|73746174696f6e207265737461727465642061742031303a3032|not "
                            "JSON\n"),
              std::string::npos)
        << rejected;
    EXPECT_NE(rejected.find("|7b2274696d65223a22fffe227d0a|"), std::string::npos) << rejected;
    EXPECT_NE(rejected.find("NUL character"), std::string::npos) << rejected;
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_rejected"), "4\n");

    // The old record, the conflict and the rest come again in a later batch.
    const auto later = Store(*store, {{"plant/s3", OLD}, {"plant/s2", Record("id-1", "SN9", 5)}});
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].as, StoredAs::Again);
    EXPECT_EQ(later[0].id, oldId);
    EXPECT_EQ(later[1].as, StoredAs::Conflict);
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_records"), "3\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_conflicts"), "2\n");
}

// A record of Record(id, "SN") with key set to value.
std::string With(const std::string& id, const char* key, const std::string& value) {
    nlohmann::json record = nlohmann::json::parse(Record(id, "SN"));
    record[key] = value;
    return record.dump();
}

std::string Random(size_t length) {
    std::mt19937 random(length);
    std::uniform_int_distribution<int> letter('!', '~');
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>(letter(random));
    }
    return text;
}

// Each message that the database would refuse, or could not keep whole, is set aside with why,
// byte for byte, and every record around it in the same batch is stored: one such message never
// holds back the others. What a check before the insert cannot foresee (here a constraint of the
// plant's own) is found by the database and set aside the same.
TEST_F(ArchiveStoreTest, WhatTheDatabaseCannotKeepIsSetAsideWithWhyAndTheRestOfTheBatchIsStored) {
    {
        auto owner = Open();  // makes the tables
        ASSERT_TRUE(owner);
    }
    Sql("ALTER TABLE zorvane_records ADD CONSTRAINT plant_units CHECK (unit <> 'SN-RETIRED')");
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string deepRecord = Record("id-deep", "SN");
    deepRecord.insert(deepRecord.size() - 1, ",\"extra\":" + deep);
    const struct {
        const char* name;
        std::string station;
        std::string payload;
        std::string why;  // in the reason kept
    } cases[] = {
        {"a byte order mark", "plant/s1", "\xEF\xBB\xBF" + Record("id-bom", "SN"),
         "byte order mark"},
        {"a long unit", "plant/s1", With("id-unit", "unit", Random(3000)),
         "its unit is 3000 bytes"},
        {"a long bay", "plant/s1", With("id-bay", "bay", Random(3000)), "its bay is 3000 bytes"},
        {"a long sha256", "plant/s1", With("id-sha", "sha256", Random(3000)),
         "its sha256 is 3000 bytes"},
        {"a long id", "plant/s1", With("-", "id", Random(10240)), "its id is 10240 bytes"},
        {"a long station", "plant/" + std::string(6000, 's'), Record("id-station", "SN"),
         "its station (its topic) is 6006 bytes"},
        {"a topic not UTF-8", "plant/\xff\xfe-s", Record("id-utf8", "SN"),
         "its topic is not UTF-8"},
        {"a NUL after the record", "plant/s1",
         Record("id-nul", "SN") + std::string(1, '\0') + "and a tail", "NUL character"},
        {"an array 100,000 deep", "plant/s1", deepRecord, "nested deeper than the 64 levels"},
        {"a message larger than a record", "plant/s1", Record("id-big", std::string(2 << 20, 'u')),
         "larger than the 1048576 a record may be"},
        {"refused by the database", "plant/s1", Record("id-retired", "SN-RETIRED"),
         "the database refused it: ERROR: new row for relation \"zorvane_records\" violates check "
         "constraint \"plant_units\""},
    };
    std::vector<ArchiveMessage> batch;
    std::string stored;
    for (size_t i = 0; i < std::size(cases); ++i) {
        batch.push_back({"plant/s2", Record("id-" + std::to_string(i), "SN" + std::to_string(i))});
        stored += "id-" + std::to_string(i) + "\n";
        batch.push_back({cases[i].station, cases[i].payload});
    }
    auto store = Open();
    ASSERT_TRUE(store);
    const auto outcomes = Store(*store, batch);
    ASSERT_EQ(outcomes.size(), batch.size());
    const std::vector<std::string> reasons =
        testing_support::Lines(Sql("SELECT reason FROM zorvane_rejected ORDER BY received"));
    ASSERT_EQ(reasons.size(), std::size(cases)) << Sql("SELECT reason FROM zorvane_rejected");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[2 * i].as, StoredAs::New);
        EXPECT_EQ(outcomes[2 * i + 1].as, StoredAs::Rejected);
        EXPECT_NE(outcomes[2 * i + 1].why.find(cases[i].why), std::string::npos)
            << outcomes[2 * i + 1].why;
        EXPECT_NE(reasons[i].find(cases[i].why), std::string::npos) << reasons[i];
        const std::string& payload = cases[i].payload;
        EXPECT_EQ(
            Sql("SELECT encode(sha256(payload), 'hex') FROM zorvane_rejected ORDER BY "
                "received OFFSET " +
                std::to_string(i) + " LIMIT 1"),
            *zorvane::Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()) +
                "\n");
    }
    EXPECT_NE(reasons.back().find("(SQLSTATE 23514)"), std::string::npos) << reasons.back();
    EXPECT_EQ(Sql("SELECT id FROM zorvane_records ORDER BY received"), stored);
    // A topic that is not text is kept as its text shows it.
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_rejected WHERE station = 'plant/\\xff\\xfe-s'"),
              "1\n");
}

TEST_F(ArchiveStoreTest, ABatchThatFailsKeepsNothingAndSaysWhy) {
    {
        // The grants below cover only tables that already exist, so the schema has to be made
        // first, by the default user.
        auto owner = Open();  // makes the tables
        ASSERT_TRUE(owner);
    }
    // An archive's own role that may not keep rejected messages: a batch with one fails whole.
    Sql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'archiver') THEN "
        "CREATE ROLE archiver LOGIN; END IF; END $$;"
        "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO archiver;"
        "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO archiver;"
        "REVOKE INSERT ON zorvane_rejected FROM archiver");
    std::string error;
    auto store = zorvane::OpenPostgresStore(conninfo_ + " user=archiver", error);
    ASSERT_TRUE(store) << error;
    std::vector<StoreOutcome> outcomes;
    // The message that fails stands between two good ones, so the record before it must be rolled
    // back as well.
    EXPECT_FALSE(store->Store(
        {{"plant/s1", Record("id-1", "SN1")}, {"plant/s1", "not a record"}, {"plant/s1", OLD}},
        outcomes, error));
    EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_records"), "0\n");
    // The same store goes on with the next batch.
    outcomes = Store(*store, {{"plant/s1", Record("id-1", "SN1")}});
    ASSERT_EQ(outcomes.size(), 1u);
    // New rather than Again: the failed batch left no trace of id-1.
    EXPECT_EQ(outcomes[0].as, StoredAs::New);
}

TEST_F(ArchiveStoreTest, AServerDownFailsTheBatchWithItsWordsAndTheStoreGoesOnOnceItIsBack) {
    auto store = Open();
    ASSERT_TRUE(store);
    Store(*store, {{"plant/s1", Record("id-1", "SN1")}});

    SharedPostgres().Stop();
    std::vector<StoreOutcome> outcomes;
    std::string error;
    // The connection breaks under the store here, so the wording is left open; the next call has
    // to connect afresh and is refused.
    EXPECT_FALSE(store->Store({{"plant/s1", Record("id-2", "SN2")}}, outcomes, error));
    EXPECT_FALSE(error.empty());
    // Down for a while: each call tries again and says why.
    error.clear();
    EXPECT_FALSE(store->Store({{"plant/s1", Record("id-2", "SN2")}}, outcomes, error));
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    // The checks made during the outage do not end the test when they fail, so the shared server
    // is started again for the tests that follow.
    SharedPostgres().Start();

    outcomes =
        Store(*store, {{"plant/s1", Record("id-2", "SN2")}, {"plant/s1", Record("id-1", "SN1")}});
    ASSERT_EQ(outcomes.size(), 2u);
    // New, although id-2 was sent twice during the outage: neither failed call stored it.
    EXPECT_EQ(outcomes[0].as, StoredAs::New);
    EXPECT_EQ(outcomes[1].as, StoredAs::Again);
    // id-1 still sorts first although it came second in the last batch: a repeat leaves the
    // received value of the stored row alone.
    EXPECT_EQ(Sql("SELECT id FROM zorvane_records ORDER BY received"), "id-1\nid-2\n");
}

}  // namespace

// A value that reached two units, across stations and batches, is a conflict; the same unit
// written again with its value is none, and every record is kept.
TEST_F(ArchiveStoreTest, AValueThatReachedTwoUnitsIsAConflict) {
    auto store = Open();
    ASSERT_TRUE(store);
    const auto withValues = [](const std::string& id, const std::string& unit,
                               const std::string& values) {
        std::string line = Record(id, unit);
        line.insert(line.size() - 1, ",\"values\":" + values);
        return line;
    };
    const std::vector<StoreOutcome> first =
        Store(*store,
              {{"st1", withValues("id-1", "U1", R"({"serial":"100","mac":"02:00:00:00:00:01"})")},
               {"st1", withValues("id-2", "U1", R"({"serial":"100","mac":"02:00:00:00:00:01"})")},
               {"st2", withValues("id-3", "U2", R"({"serial":"100","mac":"02:00:00:00:00:02"})")}});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(first[0].valueConflicts.empty());
    EXPECT_TRUE(first[1].valueConflicts.empty());   // the same unit again
    ASSERT_EQ(first[2].valueConflicts.size(), 2u);  // against both records of U1
    EXPECT_EQ(first[2].valueConflicts[0].rfind("serial 100 went to unit U1 before (record id-", 0),
              0u)
        << first[2].valueConflicts[0];
    const std::vector<StoreOutcome> later =
        Store(*store,
              {{"st3", withValues("id-4", "U3", R"({"serial":"101","mac":"02:00:00:00:00:02"})")}});
    ASSERT_EQ(later[0].valueConflicts.size(), 1u);
    EXPECT_EQ(later[0].valueConflicts[0],
              "mac 02:00:00:00:00:02 went to unit U2 before (record id-3)");
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_records"), "4\n");
    EXPECT_EQ(Sql("SELECT id || ' ' || name || ' ' || other FROM zorvane_value_conflicts "
                  "ORDER BY id, other"),
              "id-3 serial id-1\nid-3 serial id-2\nid-4 mac id-3\n");
}
