// zorvane-cli archive between a real mosquitto and a real PostgreSQL: every record kept once,
// whatever stops in between (the archive killed, the database away), and the ways it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/http_client.h"
#include "integration/mosquitto_process.h"
#include "integration/postgres_process.h"
#include "support/images.h"
#include "support/lines.h"
#include "support/station_process.h"
#include "support/test_files.h"

using namespace testing_support;

namespace {

constexpr const char* STATION_PASSWORD = "station-pw";

// A record as a station appends it, with its id.
std::string Record(const std::string& id, int n, const std::string& status = "Done") {
    char unit[32];
    std::snprintf(unit, sizeof unit, "SN%08d", n);
    return R"({"time":"2026-12-16T08:14:03.512Z","host":"line1","port":"/dev/ttyUSB0",)"
           R"("image":"fw-2.4.1.bin","sha256":"5c1f0e3b2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b",)"
           R"("kind":"firmware","bytes":3312,"blocks":13,"acknowledged":13,)"
           R"("status":"Updating firmware...)" +
           status + R"(","exit":0,"seconds":1.504,"bay":"A1","unit":")" + unit +
           R"(","device":null,"id":")" + id + R"("})";
}

std::string Id(const std::string& station, int n) {
    char id[64];
    std::snprintf(id, sizeof id, "0190a3c2-7b1e-7c3d-9f00-%s%08d", station.c_str(), n);
    return id;
}

// until() or a minute, whichever first; polls.
template <typename Condition>
bool WaitFor(Condition until, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!until()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int WaitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ArchiveTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        broker_ = std::make_unique<MosquittoProcess>(
            dir_ / "broker", std::vector<std::pair<std::string, std::string>>{
                                 {"st1", STATION_PASSWORD}, {"st2", STATION_PASSWORD}});
        db_ = SharedPostgres().NewDatabase();
        std::ofstream(Path("mes-password")) << MES_PASSWORD << "\n";
        std::filesystem::permissions(Path("mes-password"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
    }

    void TearDown() override {
        if (archive_ > 0) {
            kill(archive_, SIGKILL);
            WaitExit(archive_);
        }
        broker_.reset();
        // A test that failed while the database was away leaves it running for the next.
        SharedPostgres().Start();
        TempDirTest::TearDown();
    }

    std::vector<std::string> Command(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> all = {BinDir() + "/zorvane-cli",
                                        "archive",
                                        "--mqtt",
                                        "mqtt://127.0.0.1:" + std::to_string(broker_->Port()),
                                        "--mqtt-topic",
                                        "plant/+",
                                        "--mqtt-user",
                                        MES_USER,
                                        "--mqtt-password-file",
                                        Path("mes-password"),
                                        "--db",
                                        db_};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    // Starts the archive (its output into archive<N>.out) and, the first time, waits until its
    // session has subscribed: from then on the broker keeps the records for it.
    void StartArchive(const std::vector<std::string>& extra = {}) {
        out_ = Path("archive" + std::to_string(++runs_) + ".out");
        archive_ = SpawnProgram(Command(extra), out_, out_ + ".err");
        ASSERT_GT(archive_, 0);
        if (runs_ == 1) {
            ASSERT_TRUE(broker_->WaitSubscribed("zorvane-archive")) << Output();
        }
    }

    int StopArchive(int signal) {
        kill(archive_, signal);
        const int code = WaitExit(archive_);
        archive_ = -1;
        return code;
    }

    std::string Output() const { return ReadText(out_) + ReadText(out_ + ".err"); }

    // mosquitto_pub -l as a station: each line a message at QoS 1 on plant/USER/records.
    pid_t StartPublisher(const std::string& user, const std::vector<std::string>& lines) {
        const std::string input = Path("publish-" + user + std::to_string(++publishes_));
        {
            std::ofstream file(input);
            for (const std::string& line : lines) {
                file << line << "\n";
            }
        }
        const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid =
            SpawnProgram({"/usr/bin/mosquitto_pub", "-V", "mqttv5", "-h", "127.0.0.1", "-p",
                          std::to_string(broker_->Port()), "-u", user, "-P", STATION_PASSWORD, "-q",
                          "1", "-t", "plant/" + user + "/records", "-l"},
                         input + ".out", input + ".err", in);
        close(in);
        return pid;
    }

    void Publish(const std::string& user, const std::vector<std::string>& lines) {
        EXPECT_EQ(WaitExit(StartPublisher(user, lines)), 0);
    }

    std::string Sql(const std::string& sql) const {
        const CliResult result = SharedPostgres().Sql(db_, sql);
        return result.exitCode == 0 ? result.out : "error: " + result.err;
    }

    // "ROWS|DISTINCT IDS", as the table holds them now; the table made by the archive itself.
    std::string Counts() const {
        std::string text = Sql("SELECT count(*) || '|' || count(DISTINCT id) FROM zorvane_records");
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    long Rows() const {
        const std::string counts = Counts();
        return counts.rfind("error", 0) == 0 ? -1 : std::stol(counts);
    }
    bool WaitRows(long rows) const {
        return WaitFor([&] { return Rows() >= rows; }) && Rows() == rows;
    }
    std::set<std::string> StoredIds() const {
        const std::vector<std::string> ids = Lines(Sql("SELECT id FROM zorvane_records"));
        return {ids.begin(), ids.end()};
    }

    std::unique_ptr<MosquittoProcess> broker_;
    std::string db_;
    pid_t archive_ = -1;
    std::string out_;
    int runs_ = 0;
    int publishes_ = 0;
};

// Records of n stations' numbered first to last, and their ids.
std::vector<std::string> Records(const std::string& station, int first, int last,
                                 std::set<std::string>& ids) {
    std::vector<std::string> lines;
    for (int n = first; n < last; ++n) {
        ids.insert(Id(station, n));
        lines.push_back(Record(Id(station, n), n));
    }
    return lines;
}

TEST_F(ArchiveTest, TwoStationsRecordsArriveOnceEachConflictsAreReportedAndSigtermEndsCleanly) {
    StartArchive({"--web", "0"});
    ASSERT_TRUE(WaitFor([&] { return Output().find("Counts: http://") != std::string::npos; }))
        << Output();
    const std::string url = Output().substr(Output().find("Counts: http://127.0.0.1:") + 25);
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(url));

    std::set<std::string> ids;
    std::vector<std::string> first = Records("1", 0, 40, ids);
    std::vector<std::string> second = Records("2", 0, 40, ids);
    // Sent again as it was: kept once, quietly. Sent with the id of another record but other
    // content: reported, and the record kept as it was first. Not a record: reported.
    first.push_back(Record(Id("1", 0), 0));
    first.push_back(Record(Id("2", 5), 5, "Error"));
    second.push_back("this is not a record");
    Publish("st2", second);
    Publish("st1", first);

    ASSERT_TRUE(WaitRows(80)) << Counts() << "\n" << Output();
    EXPECT_EQ(Counts(), "80|80");
    EXPECT_EQ(StoredIds(), ids);
    EXPECT_EQ(Lines(Sql("SELECT station || ' ' || count(*) FROM zorvane_records GROUP BY station "
                        "ORDER BY station")),
              (std::vector<std::string>{"plant/st1 40", "plant/st2 40"}));
    EXPECT_EQ(Sql("SELECT status FROM zorvane_records WHERE id = '" + Id("2", 5) + "'"),
              "Updating firmware...Done\n");
    ASSERT_TRUE(WaitFor([&] { return Output().find("Rejected:") != std::string::npos; }));
    EXPECT_NE(Output().find("Conflict: record " + Id("2", 5) + " of plant/st1"), std::string::npos)
        << Output();
    EXPECT_NE(Output().find("Rejected: a message of plant/st2"), std::string::npos) << Output();

    // The counts as JSON, once they have caught up.
    nlohmann::json state;
    ASSERT_TRUE(WaitFor([&] {
        const auto response = board_test::Exchange(
            webPort,
            board_test::Request("GET", "/api/state", "127.0.0.1:" + std::to_string(webPort)));
        if (!response || response->status != 200) {
            return false;
        }
        state = nlohmann::json::parse(response->body);
        return state["stored"] == 80 && state["rejected"] == 1;
    })) << state.dump();
    EXPECT_EQ(state["conflicts"], 1);
    EXPECT_EQ(state["again"], 1);
    EXPECT_EQ(state["broker"], "connected");
    EXPECT_EQ(state["database"], "connected");
    // Read-only and Host-checked, as every board.
    const auto foreign = board_test::Exchange(
        webPort, board_test::Request("GET", "/api/state", "archive.example:" + url));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);

    EXPECT_EQ(StopArchive(SIGTERM), 0) << Output();
    EXPECT_NE(Output().find("Archive stopped after "), std::string::npos) << Output();
    EXPECT_NE(Output().find(" s: 80 stored ("), std::string::npos) << Output();
    EXPECT_TRUE(WaitFor([&] {
        return broker_->Log().find("Client zorvane-archive disconnected.") != std::string::npos;
    })) << broker_->Log();
}

TEST_F(ArchiveTest, KilledWhileRecordsFlowAndStartedAgainItKeepsEveryRecordOnce) {
    StartArchive();
    std::set<std::string> ids;
    const pid_t one = StartPublisher("st1", Records("1", 0, 3000, ids));
    const pid_t two = StartPublisher("st2", Records("2", 0, 3000, ids));
    // Killed while it takes them: some stored and acknowledged, some stored and not, some in
    // hand not stored.
    ASSERT_TRUE(WaitFor([&] { return Rows() > 200; })) << Output();
    EXPECT_EQ(StopArchive(SIGKILL), 128 + SIGKILL);
    const long atKill = Rows();
    EXPECT_EQ(WaitExit(one), 0);
    EXPECT_EQ(WaitExit(two), 0);

    StartArchive();
    ASSERT_TRUE(WaitRows(6000)) << Counts() << " (" << atKill << " at the kill)\n" << Output();
    EXPECT_EQ(Counts(), "6000|6000");
    EXPECT_EQ(StoredIds(), ids);
    EXPECT_EQ(Output().find("Conflict"), std::string::npos) << Output();
    EXPECT_EQ(StopArchive(SIGTERM), 0);
}

TEST_F(ArchiveTest, ADatabaseAwayStopsTheAcknowledgementsAndEveryRecordArrivesOnceItIsBack) {
    StartArchive();
    std::set<std::string> ids;
    ASSERT_TRUE(WaitFor([&] { return Output().find("Database: connected") != std::string::npos; }));
    SharedPostgres().Stop();
    Publish("st1", Records("1", 0, 100, ids));
    ASSERT_TRUE(WaitFor([&] { return Output().find("Database: waiting") != std::string::npos; }))
        << Output();
    // Had any of them been acknowledged, the broker would not send it again: killed now, the
    // archive holds nothing, and the next one gets every record.
    StopArchive(SIGKILL);
    SharedPostgres().Start();
    StartArchive();
    ASSERT_TRUE(WaitRows(100)) << Counts() << "\n" << Output();

    // Away again while it runs: it waits, says why once, and catches up by itself.
    SharedPostgres().Stop();
    Publish("st2", Records("2", 0, 100, ids));
    ASSERT_TRUE(WaitFor([&] { return Output().find("Database: waiting") != std::string::npos; }))
        << Output();
    SharedPostgres().Start();
    ASSERT_TRUE(WaitRows(200)) << Counts() << "\n" << Output();
    EXPECT_EQ(Counts(), "200|200");
    EXPECT_EQ(StoredIds(), ids);
    EXPECT_EQ(StopArchive(SIGTERM), 0);
}

TEST_F(ArchiveTest, RealStationsRecordsAreKeptAsTheirReportsHaveThem) {
    StartArchive();
    const std::string image = Write("fw.bin", FirmwareImage(Pattern(1500, 3)));
    std::vector<std::unique_ptr<StationProcess>> stations;
    std::vector<std::unique_ptr<SimProcess>> boards;
    for (const std::string user : {"st1", "st2"}) {
        stations.push_back(std::make_unique<StationProcess>(
            dir_,
            std::vector<std::string>{image, "--port", Path(user + "-bay"), "--settle", "200",
                                     "--report", Path(user + ".jsonl"), "-q", "--mqtt",
                                     "mqtt://127.0.0.1:" + std::to_string(broker_->Port()),
                                     "--mqtt-topic", "plant/" + user, "--mqtt-user", user},
            StationStart{"station", {}, {{"ZORVANE_MQTT_PASSWORD", STATION_PASSWORD}}}));
        boards.push_back(std::make_unique<SimProcess>(
            dir_ / ("sim-" + user),
            std::vector<std::string>{"--link", Path(user + "-bay"), "--once"}));
    }
    ASSERT_TRUE(WaitRows(2)) << Counts() << "\n" << Output() << stations[0]->Err();
    for (const auto& station : stations) {
        EXPECT_EQ(station->Stop(), 0);
    }
    for (const std::string user : {"st1", "st2"}) {
        const std::vector<std::string> report = Lines(ReadText(Path(user + ".jsonl")));
        ASSERT_EQ(report.size(), 1u) << user;
        const std::string id = nlohmann::json::parse(report[0])["id"];
        EXPECT_EQ(Sql("SELECT station || ' ' || line FROM zorvane_records WHERE id = '" + id + "'"),
                  "plant/" + user + " " + report[0] + "\n");
    }
}

// Messages the database would refuse (a record after a byte order mark, a unit too long to index)
// are set aside with why, and every record around them is stored: the archive goes on.
TEST_F(ArchiveTest, AMessageTheDatabaseCannotKeepIsSetAsideAndTheRecordsAfterItAreStored) {
    StartArchive();
    std::set<std::string> ids;
    std::vector<std::string> lines = Records("1", 0, 10, ids);
    lines.insert(lines.begin() + 3, "\xEF\xBB\xBF" + Record("bom-id", 1));
    std::string longUnit = Record("long-unit", 2);
    longUnit.replace(longUnit.find("SN00000002"), 10, std::string(3000, 'u'));
    lines.insert(lines.begin() + 6, longUnit);
    Publish("st1", lines);
    Publish("st2", Records("2", 0, 10, ids));
    ASSERT_TRUE(WaitRows(20)) << Counts() << "\n" << Output();
    EXPECT_EQ(StoredIds(), ids);
    EXPECT_EQ(Sql("SELECT count(*) FROM zorvane_rejected"), "2\n");
    ASSERT_TRUE(WaitFor([&] {
        return Output().find("its unit is 3000 bytes") != std::string::npos;
    })) << Output();
    EXPECT_NE(Output().find("Rejected: a message of plant/st1: a UTF-8 byte order mark"),
              std::string::npos)
        << Output();
    EXPECT_EQ(StopArchive(SIGTERM), 0);
}

// Two archives on one --archive-id take the session from each other: each says what that means
// and backs off, instead of connecting again at once without end; the records are stored all the
// same, once.
TEST_F(ArchiveTest, TwoArchivesOnOneIdSaySoAndBackOffInsteadOfFighting) {
    StartArchive();
    const std::string firstOut = out_;
    const pid_t first = archive_;
    StartArchive();
    const std::string hint = "is another archive running with this --archive-id?";
    ASSERT_TRUE(WaitFor([&] {
        return (ReadText(firstOut) + Output()).find(hint) != std::string::npos;
    })) << ReadText(firstOut)
        << Output();
    const auto connections = [&] {
        const std::string log = broker_->Log();
        size_t count = 0;
        for (size_t at = 0; (at = log.find("as zorvane-archive (", at)) != std::string::npos;
             ++at) {
            ++count;
        }
        return count;
    };
    std::set<std::string> ids;
    Publish("st1", Records("1", 0, 50, ids));
    const size_t before = connections();
    EXPECT_GE(before, 2u) << broker_->Log();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Fighting, they connected hundreds of times in as many seconds.
    EXPECT_LE(connections() - before, 6u) << broker_->Log();
    ASSERT_TRUE(WaitRows(50)) << Counts();
    EXPECT_EQ(StoredIds(), ids);
    kill(first, SIGKILL);
    WaitExit(first);
}

TEST_F(ArchiveTest, MalformedOptionsAreUsageErrorsAndNoPasswordIsRepeated) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--db", "host=127.0.0.1 password=hunter2"}, "never on the command line"},
        {{"--db", "postgresql://archive:hunter2@127.0.0.1/plant"}, "never on the command line"},
        {{"--db", "host=127.0.0.1 nonsense=1"}, "nonsense"},
        {{"--mqtt-topic", "plant/#"}, "#"},
        {{"--archive-id", "two words"}, "--archive-id"},
        {{"--web", "example.com:8080"}, "example.com"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"archive", "--mqtt", "mqtt://127.0.0.1:1"};
        if (c.args[0] != "--db") {
            args.insert(args.end(), {"--db", "host=127.0.0.1"});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = RunCli(dir_ / "usage", args);
        EXPECT_EQ(result.exitCode, 1) << c.args[1];
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args[1] << ": " << result.err;
        EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    }
}

}  // namespace
