// records --db against records FILE: the same records, stored through the archive's store, give
// the same output byte for byte, for every filter, as a table, as JSON and as the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archive/record_store.h"
#include "integration/postgres_process.h"
#include "integration/sim_process.h"
#include "support/lines.h"
#include "support/test_files.h"

namespace {

using testing_support::RunCli;
using testing_support::SharedPostgres;

const char* const STATION_A = "plant/line3-station2";
const char* const STATION_B = "plant/line4-station1";

// Another station's records: a signed release; a unit whose failed and passed writes share a
// millisecond (the one given first is its first write) and one whose share it the other way; an
// image's digest in capitals; a name with a control character; and a write of a unit earlier
// than the first one stored (it failed, and is now its first write in every row).
const char* const
    STATION_B_LINES
        [] =
            {
                R"({"time":"2025-06-03T07:00:00.000Z","host":"line4-station1","port":"/dev/ttyUSB1","image":"fw-2.4.1","sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e","kind":"firmware","bytes":3280,"blocks":13,"acknowledged":2,"status":"Updating firmware...Error","exit":5,"seconds":1.5,"bay":"A1","unit":"SN20240200","device":null,"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e41","release":{"name":"fw-2.4.1","sequence":1797426338,"sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e"}})",
                R"({"time":"2025-06-03T07:00:00.000Z","host":"line4-station1","port":"/dev/ttyUSB2","image":"fw-2.4.1","sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e","kind":"firmware","bytes":3280,"blocks":13,"acknowledged":13,"status":"Updating firmware...Done","exit":0,"seconds":0.3,"bay":"B2","unit":"SN20240200","device":null,"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e42","release":{"name":"fw-2.4.1","sequence":1797426338,"sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e"},"values":{"mac":"02:00:5E:10:00:2A","serial":"20240200"}})",
                R"({"time":"2025-06-03T07:05:00.000Z","host":"line4-station1","port":"/dev/ttyUSB1","image":"fw-2.4.1","sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e","kind":"firmware","bytes":3280,"blocks":13,"acknowledged":13,"status":"Updating firmware...Done","exit":0,"seconds":0.3,"bay":"A1","unit":"SN20240201","device":null,"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e43","release":{"name":"fw-2.4.1","sequence":1797426338,"sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e"},"values":{"mac":"02:00:5E:10:00:2B","serial":"20240201"}})",
                R"({"time":"2025-06-03T07:05:00.000Z","host":"line4-station1","port":"/dev/ttyUSB1","image":"fw-2.4.1","sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e","kind":"firmware","bytes":3280,"blocks":13,"acknowledged":1,"status":"Updating firmware...Error","exit":5,"seconds":0.3,"bay":"A1","unit":"SN20240201","device":null,"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e44","release":{"name":"fw-2.4.1","sequence":1797426338,"sha256":"eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e"}})",
                R"({"time":"2025-06-01T08:00:00.000Z","host":"line4-station1","port":"/dev/ttyUSB3","image":"fw-2.2.bin","sha256":"5c1f0e3b2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b","kind":"firmware","bytes":3312,"blocks":13,"acknowledged":3,"status":"Updating firmware...Error","exit":5,"seconds":0.25,"bay":"A2","unit":"SN20240118","device":null,"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e46"})",
                R"({"time":"2025-06-03T08:00:00.000Z","host":"line4-station1","port":"/dev/ttyUSB3","image":"fw-2.2 \u001b[31m.bin","sha256":"5C1F0E3B2A9D8C7B6A5F4E3D2C1B0A9F8E7D6C5B4A3F2E1D0C9B8A7F6E5D4C3B","kind":"firmware","bytes":3312,"blocks":13,"acknowledged":13,"status":"Updating firmware...Done","exit":0,"seconds":0.25,"bay":"A2","unit":"SN20240119","device":null,"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e45"})",
};

class ArchiveRecordsTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        conninfo_ = SharedPostgres().NewDatabase();
        std::string error;
        auto store = zorvane::OpenPostgresStore(conninfo_, error);
        ASSERT_TRUE(store) << error;
        // As the archive takes them: each station's lines as its messages, lines that are not
        // records among them.
        std::vector<zorvane::ArchiveMessage> batch;
        std::ifstream in(ZORVANE_RECORDS_FIXTURE);
        std::ostringstream read;
        read << in.rdbuf();
        const std::string a = read.str();
        fileA_ = Write("a.jsonl", {a.begin(), a.end()});
        for (const std::string& line : testing_support::Lines(a)) {
            batch.push_back({STATION_A, line});
        }
        std::string b;
        for (const char* line : STATION_B_LINES) {
            batch.push_back({STATION_B, line});
            b += std::string(line) + "\n";
        }
        fileB_ = Write("b.jsonl", {b.begin(), b.end()});
        // In batches of a few, as they come: the summary kept is counted batch by batch.
        for (size_t from = 0; from < batch.size(); from += 4) {
            std::vector<zorvane::StoreOutcome> outcomes;
            ASSERT_TRUE(store->Store(
                {batch.begin() + from, batch.begin() + std::min(batch.size(), from + 4)}, outcomes,
                error))
                << error;
        }
    }

    testing_support::CliResult Records(std::vector<std::string> args) {
        args.insert(args.begin(), "records");
        return RunCli(dir_ / "cli", args);
    }

    std::string conninfo_;
    std::string fileA_, fileB_;
};

TEST_F(ArchiveRecordsTest, TheArchiveAnswersEveryFilterAsTheFilesDo) {
    const std::vector<std::vector<std::string>> filters = {
        {},
        {"--unit", "SN20240117"},
        {"--unit", "SN20240119"},
        {"--unit", "nobody"},
        {"--sha256", "5C1F0E3B2A9D8C7B6A5F4E3D2C1B0A9F8E7D6C5B4A3F2E1D0C9B8A7F6E5D4C3B"},
        {"--sha256", "eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e"},
        {"--bay", "A1"},
        {"--bay", "/dev/ttyPLC1"},
        {"--since", "2025-06-02"},
        {"--since", "2025-06-02T08:14:03.512Z", "--until", "2025-06-02T12:00:00Z"},
        {"--until", "2025-06-02T00:00:00.000Z"},
        {"--failed"},
        {"--failed", "--bay", "A2"},
        {"--release", "fw-2.4.1"},
        {"--release", "fw-2.4.1", "--failed"},
        {"--value", "serial=20240200"},
        {"--value", "mac=02:00:5E:10:00:2B", "--bay", "A1"},
    };
    for (const auto& filter : filters) {
        for (const std::vector<std::string>& form :
             {std::vector<std::string>{}, {"--json"}, {"--summary"}}) {
            std::vector<std::string> args = filter;
            args.insert(args.end(), form.begin(), form.end());
            std::vector<std::string> fromFiles = {fileA_, fileB_};
            fromFiles.insert(fromFiles.end(), args.begin(), args.end());
            std::vector<std::string> fromDb = {"--db", conninfo_};
            fromDb.insert(fromDb.end(), args.begin(), args.end());
            const auto files = Records(fromFiles);
            const auto db = Records(fromDb);
            std::string asked;
            for (const auto& arg : args) {
                asked += " " + arg;
            }
            EXPECT_EQ(files.exitCode, 0) << asked << "\n" << files.err;
            EXPECT_EQ(db.exitCode, 0) << asked << "\n" << db.err;
            // Something to compare: only no record of an unknown unit prints nothing.
            EXPECT_EQ(files.out.empty(), asked == " --unit nobody --json") << asked;
            EXPECT_EQ(db.out, files.out) << asked;
        }
    }
}

TEST_F(ArchiveRecordsTest, AStationsRecordsAndItsRowAreThoseOfItsOwnFile) {
    for (const auto& [station, file] : {std::pair{STATION_A, fileA_}, {STATION_B, fileB_}}) {
        for (const char* form : {"--json", "--summary"}) {
            EXPECT_EQ(Records({"--db", conninfo_, "--station", station, form}).out,
                      Records({file, form}).out)
                << station << " " << form;
        }
    }
    // --by station: a row per station, each the row "all" of that station's own file.
    const std::string summary = Records({"--db", conninfo_, "--summary", "--by", "station"}).out;
    const size_t table = summary.find("\n\nSTATION ");
    ASSERT_NE(table, std::string::npos) << summary;
    const auto rows = testing_support::Lines(summary.substr(table + 2));
    ASSERT_EQ(rows.size(), 3u) << summary;
    for (size_t i = 0; i < 2; ++i) {
        const std::string station = i == 0 ? STATION_A : STATION_B;
        const auto own =
            testing_support::Lines(Records({i == 0 ? fileA_ : fileB_, "--summary"}).out);
        const std::string all = own.back();  // "all  7  4  ..."
        EXPECT_EQ(rows[i + 1].substr(0, station.size()), station);
        // The counts, aligned as their own table aligns them: compare them as words.
        std::istringstream mine(rows[i + 1].substr(station.size())), theirs(all.substr(3));
        std::vector<std::string> a{std::istream_iterator<std::string>(mine), {}};
        std::vector<std::string> b{std::istream_iterator<std::string>(theirs), {}};
        EXPECT_EQ(a, b) << rows[i + 1] << "\n" << all;
    }
}

TEST_F(ArchiveRecordsTest, ADatabaseItCannotReadStopsTheCommandWithWhy) {
    const auto refused = Records({"--db", "host=127.0.0.1 port=1 connect_timeout=5", "--summary"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Cannot read the archive: "), std::string::npos) << refused.err;
    // A database without the archive's tables.
    const auto empty = Records({"--db", SharedPostgres().NewDatabase()});
    EXPECT_EQ(empty.exitCode, 3);
    EXPECT_NE(empty.err.find("no archive"), std::string::npos) << empty.err;
    // A password on the command line is refused before anything connects, and never repeated.
    const auto password = Records({"--db", "host=127.0.0.1 port=1 password=s3cret", "--summary"});
    EXPECT_EQ(password.exitCode, 1);
    EXPECT_NE(password.err.find("--db holds a password"), std::string::npos) << password.err;
    EXPECT_EQ(password.err.find("s3cret"), std::string::npos) << password.err;
    // --station and --by belong to the archive.
    EXPECT_EQ(Records({fileA_, "--station", STATION_A}).exitCode, 1);
    EXPECT_EQ(Records({fileA_, "--summary", "--by", "station"}).exitCode, 1);
}

}  // namespace
