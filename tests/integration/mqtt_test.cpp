// The station and the plant's broker: a real mosquitto started by the test, the real zorvane-cli
// station writing boards that zorvane-sim plugs into its bays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "board/http_client.h"
#include "integration/mosquitto_process.h"
#include "integration/private_hosts.h"
#include "integration/service_unit.h"
#include "integration/sim_process.h"
#include "integration/test_ca.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/record_spool.h"
#include "records/sha256.h"
#include "release/utc_time.h"
#include "support/images.h"
#include "support/lines.h"
#include "support/station_process.h"
#include "support/test_files.h"
#include "support/bitwise_crc.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* PASSWORD = "st1-Pa55word-that-must-not-leak";

// Polls until check() holds or wait passes.
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds wait = 30s) {
    const auto until = Clock::now() + wait;
    while (!check()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The station with the broker's password in its environment, as its service gives it.
class Station : public StationProcess {
  public:
    // wrapper: a program that runs the station (a tracer), with its arguments.
    Station(const std::filesystem::path& dir, const std::vector<std::string>& args,
            std::vector<std::string> wrapper = {})
        : StationProcess(dir, args,
                         {"station", std::move(wrapper), {{"ZORVANE_MQTT_PASSWORD", PASSWORD}}}) {}
};

// One system call in a log of strace -f -y: its name, the file of its first argument (a
// descriptor, shown with its path), its whole text, and the log lines where it began and
// returned.
struct Call {
    std::string name, file, text;
    size_t began = 0, ended = std::string::npos;
    bool ok = false;
};

bool Succeeded(const std::string& line) {
    const size_t equals = line.rfind(" = ");
    return equals != std::string::npos && line.compare(equals + 3, 1, "-") != 0;
}

std::vector<Call> ReadTrace(const std::string& log) {
    std::vector<Call> calls;
    std::map<std::string, size_t> unfinished;  // by thread
    const std::vector<std::string> lines = Lines(log);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t space = lines[i].find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string thread = lines[i].substr(0, space);
        const size_t start = lines[i].find_first_not_of(' ', space);
        const std::string rest = lines[i].substr(std::min(start, lines[i].size()));
        if (rest.rfind("<... ", 0) == 0) {
            const auto it = unfinished.find(thread);
            if (it != unfinished.end()) {
                calls[it->second].ended = i;
                calls[it->second].ok = Succeeded(rest);
                unfinished.erase(it);
            }
            continue;
        }
        const size_t paren = rest.find('(');
        if (paren == std::string::npos || !std::isalpha(static_cast<unsigned char>(rest[0]))) {
            continue;
        }
        Call call{rest.substr(0, paren), "", rest, i};
        const size_t open = rest.find('<', paren);
        const size_t digits = rest.find_first_not_of("0123456789", paren + 1);
        if (open == digits && open != std::string::npos) {
            call.file = rest.substr(open + 1, rest.find('>', open) - open - 1);
        }
        if (rest.find("<unfinished ...>") != std::string::npos) {
            unfinished[thread] = calls.size();
        } else {
            call.ended = i;
            call.ok = Succeeded(rest);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// The first call after `after` (a line) that match() accepts; null when none.
template <typename Match>
const Call* First(const std::vector<Call>& calls, size_t after, Match match) {
    for (const Call& call : calls) {
        if (call.began > after && match(call)) {
            return &call;
        }
    }
    return nullptr;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Sends(const Call& call) {
    return (call.name == "write" || call.name == "sendto" || call.name == "sendmsg" ||
            call.name == "writev") &&
           (call.file.rfind("socket:", 0) == 0 || call.file.rfind("TCP", 0) == 0);
}

}  // namespace

class Mqtt : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        image_ = Write("fw.bin", FirmwareImage(Pattern(1500, 3)));
        // The stations' bay locks in this test's own folder: in the system's, a station of a
        // test running beside this one may still hold the pseudo-terminal number that this
        // test's simulator has just been given, and the board here would be refused.
        setenv("ZORVANE_LOCK_DIR", dir_.c_str(), 1);
    }

    std::unique_ptr<MosquittoProcess> Broker(const std::string& extra = "") {
        return std::make_unique<MosquittoProcess>(
            dir_ / "broker",
            std::vector<std::pair<std::string, std::string>>{{"st1", PASSWORD}, {"st2", "st2-pw"}},
            extra);
    }

    std::unique_ptr<Station> Start(const std::string& url, std::vector<std::string> more = {},
                                   std::vector<std::string> wrapper = {}) {
        std::vector<std::string> args = {image_,   "--port",   Path("bay1"),          "--settle",
                                         "200",    "--report", Path("records.jsonl"), "-q",
                                         "--mqtt", url,        "--mqtt-topic",        "plant/st1"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Station>(dir_, args, std::move(wrapper));
    }
    std::unique_ptr<Station> Start(const MosquittoProcess& broker,
                                   std::vector<std::string> more = {"--mqtt-user", "st1"}) {
        return Start("mqtt://127.0.0.1:" + std::to_string(broker.Port()), more);
    }

    // One board plugged into bay1 and written; it pulls itself once done.
    void WriteBoard(Station& station, std::vector<std::string> flags = {}) {
        const size_t before = station.Count(Path("bay1") + ": removed");
        flags.insert(flags.begin(), {"--link", Path("bay1"), "--once"});
        SimProcess board(dir_ / ("sim" + std::to_string(++boards_)), flags);
        ASSERT_TRUE(station.WaitFor(Path("bay1") + ": removed", before + 1)) << station.Out();
    }

    std::vector<std::string> Report() const { return Lines(ReadText(Path("records.jsonl"))); }

    // The records waiting in the spool.
    size_t SpoolRecords() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Path("records.jsonl.spool"))) {
            n += entry.path().extension() == ".json";
        }
        return n;
    }

    std::string image_;
    int boards_ = 0;
};

TEST_F(Mqtt, StatusStateAndRecordsArriveAsTheReportHasThem) {
    auto broker = Broker();
    Subscriber records(dir_, broker->Port(), {"-t", "plant/st1/records", "-q", "1"});
    Subscriber states(dir_, broker->Port(), {"-F", "%U %p", "-t", "plant/st1/state"});
    ASSERT_TRUE(broker->WaitSubscribed(records.Id()));
    ASSERT_TRUE(broker->WaitSubscribed(states.Id()));
    auto station = Start(*broker, {"--mqtt-user", "st1", "--web", "0"});
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    WriteBoard(*station, {"--ack-delay", "100"});  // a block each 100 ms: progress to show
    ASSERT_TRUE(records.WaitLines(2));
    const std::vector<std::string> report = Report();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(records.Lines(), report);
    for (const std::string& line : report) {
        EXPECT_TRUE(nlohmann::json::parse(line)["id"].is_string()) << line;
    }

    const auto online = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/status"));
    EXPECT_EQ(online["online"], true);
    EXPECT_FALSE(online["host"].get<std::string>().empty());
    EXPECT_TRUE(online["since"].is_string());
    EXPECT_TRUE(online["version"].is_string());
    ASSERT_TRUE(Eventually([&] {
        const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
        return state["passed"] == 2 && state["mqtt"]["waiting"] == 0;
    }));
    const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
    EXPECT_EQ(state["mqtt"]["state"], "connected");
    // What the board serves, once the station is quiet.
    const std::string err = station->Err();
    const size_t board = err.find("Board: http://127.0.0.1:");
    ASSERT_NE(board, std::string::npos) << err;
    const uint16_t webPort = static_cast<uint16_t>(std::stoi(err.substr(board + 24)));
    const auto served = board_test::Exchange(
        webPort, board_test::Request("GET", "/api/state", "127.0.0.1:" + std::to_string(webPort)));
    ASSERT_TRUE(served);
    EXPECT_EQ(nlohmann::json::parse(served->body), state);
    EXPECT_EQ(state["bays"][0]["port"], Path("bay1"));
    EXPECT_EQ(state["image"]["path"], image_);

    EXPECT_EQ(station->Stop(), 0);
    const auto offline = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/status"));
    EXPECT_EQ(offline["online"], false);
    EXPECT_EQ(offline["host"], online["host"]);
    EXPECT_EQ(SpoolRecords(), 0u);

    // The state at its changes, the progress of a write among them, but progress alone at most
    // 4 times a second (a bay's new state goes at once, as does the one at the stop).
    std::vector<double> times;
    std::vector<std::string> words;  // the bay's state and the counts of each message
    bool progress = false;
    for (const std::string& line : states.Lines()) {
        const size_t space = line.find(' ');
        times.push_back(std::stod(line.substr(0, space)));
        const auto message = nlohmann::json::parse(line.substr(space + 1));
        const auto bay = message["bays"][0];
        progress |= bay["state"] == "writing" && bay["block"] > 0;
        words.push_back(bay["state"].dump() + message["passed"].dump() + message["failed"].dump());
    }
    EXPECT_TRUE(progress);
    ASSERT_GE(times.size(), 4u);
    // The gaps between progress messages, as the reader got them: a loaded machine may hold one
    // back and bunch it with the next, so their median is held to the pace. Sent at each block
    // (one every 100 ms) it would be 0.1 s.
    std::vector<double> gaps;
    for (size_t i = 1; i + 1 < times.size(); ++i) {
        if (words[i] == words[i - 1]) {
            gaps.push_back(times[i] - times[i - 1]);
        }
    }
    ASSERT_FALSE(gaps.empty()) << "no progress message followed another";
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 0.15) << "the median gap between progress messages";
}

TEST_F(Mqtt, RecordsWrittenDuringAnOutageArriveInOrderOnceTheBrokerIsBack) {
    auto broker = Broker();
    // A persistent subscriber: the broker keeps for it what comes while it is away.
    const std::vector<std::string> persistent = {
        "-i", "mes-outage", "-c", "-q", "1", "-x", "600", "-t", "plant/st1/records"};
    auto reader = std::make_unique<Subscriber>(dir_, broker->Port(), persistent);
    ASSERT_TRUE(broker->WaitSubscribed(reader->Id()));
    auto station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    ASSERT_TRUE(reader->WaitLines(1));

    broker->Stop();
    reader->Stop();
    ASSERT_TRUE(station->WaitForErr("MQTT: connecting")) << station->Err();
    for (int i = 0; i < 3; ++i) {
        WriteBoard(*station);  // the bays go on without the broker
    }
    ASSERT_EQ(Report().size(), 4u);
    EXPECT_TRUE(station->WaitForErr("3 records waiting")) << station->Err();

    broker->Start();
    reader = std::make_unique<Subscriber>(dir_, broker->Port(), persistent);
    ASSERT_TRUE(reader->WaitLines(3)) << station->Err();
    std::this_thread::sleep_for(1s);  // nothing more comes
    const std::vector<std::string> report = Report();
    EXPECT_EQ(reader->Lines(), std::vector<std::string>(report.begin() + 1, report.end()));
    EXPECT_EQ(station->Stop(), 0);
    EXPECT_EQ(SpoolRecords(), 0u);
}

TEST_F(Mqtt, AStationKilledIsOfflineAtOnceAndItsSpoolGoesOutAtTheNextStart) {
    auto broker = Broker();
    auto station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    ASSERT_TRUE(Eventually([&] {
        return Retained(dir_, broker->Port(), "plant/st1/status").find("\"online\":true") !=
               std::string::npos;
    }));
    station->Kill();
    // The last will: published by the broker as the connection drops.
    EXPECT_TRUE(Eventually(
        [&] {
            return Retained(dir_, broker->Port(), "plant/st1/status").find("\"online\":false") !=
                   std::string::npos;
        },
        10s));

    // Killed while the broker is away, with records in its spool.
    station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    broker->Stop();
    ASSERT_TRUE(station->WaitForErr("MQTT: connecting")) << station->Err();
    WriteBoard(*station);
    WriteBoard(*station);
    station->Kill();
    broker->Start();
    Subscriber reader(dir_, broker->Port(), {"-q", "1", "-t", "plant/st1/records"});
    ASSERT_TRUE(broker->WaitSubscribed(reader.Id()));
    station = Start(*broker);
    ASSERT_TRUE(reader.WaitLines(2)) << station->Err();
    EXPECT_EQ(reader.Lines(), Report());
    EXPECT_EQ(station->Stop(), 0);
}

TEST_F(Mqtt, ARefusingBrokerNeverStopsTheBaysAndTheReasonIsShown) {
    auto broker = Broker();
    const struct {
        const char* name;
        std::vector<std::string> login;
        const char* shown;
    } cases[] = {
        // Logged in as st2, whose ACL lets it write only under plant/st2/.
        {"ACL",
         {"--mqtt-user", "st2", "--mqtt-password-file",
          Write("pw2", {'s', 't', '2', '-', 'p', 'w', '\n'})},
         "MQTT: refused: not authorised"},
        {"wrong password", {"--mqtt-user", "st2"}, "MQTT: refused: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("records.jsonl"));
        std::filesystem::remove_all(Path("records.jsonl.spool"));
        Subscriber reader(dir_, broker->Port(), {"-q", "1", "-t", "plant/st1/records"});
        ASSERT_TRUE(broker->WaitSubscribed(reader.Id()));
        auto station = Start(*broker, c.login);
        ASSERT_TRUE(station->WaitForErr(c.shown)) << station->Err();
        WriteBoard(*station);
        WriteBoard(*station);
        EXPECT_EQ(Report().size(), 2u);
        EXPECT_TRUE(station->WaitForErr("2 records waiting")) << station->Err();
        EXPECT_EQ(station->Stop(), 0);
        EXPECT_TRUE(reader.Lines().empty());
        // Kept for a broker that takes them later.
        EXPECT_EQ(SpoolRecords(), 2u);
    }
}

TEST_F(Mqtt, ThePasswordAppearsNowhere) {
    auto broker = Broker();
    auto station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    const std::string cmdline = ReadText("/proc/" + std::to_string(station->Pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("--mqtt-user"), std::string::npos);
    EXPECT_EQ(cmdline.find(PASSWORD), std::string::npos);
    EXPECT_EQ(station->Stop(), 0);
    for (const std::string& text :
         {station->Out(), station->Err(), ReadText(Path("records.jsonl"))}) {
        EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
    }
}

TEST_F(Mqtt, TlsChecksTheBrokersCertificateAndName) {
    ASSERT_TRUE(MakeTestCa(dir_));
    const struct {
        const char* name;
        const char* certificate;
        bool clientCertificate;  // the broker asks for one, the station shows its own
        bool connects;
    } cases[] = {{"this machine", "local", false, true},
                 {"another name", "other", false, false},
                 {"the station's own certificate", "local", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t tlsPort = FreeLoopbackPort();
        auto broker =
            Broker("listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + Path("ca.pem") +
                   "\ncertfile " + Path(std::string(c.certificate) + ".pem") + "\nkeyfile " +
                   Path(std::string(c.certificate) + ".key") + "\n" +
                   (c.clientCertificate ? "require_certificate true\n" : ""));
        std::vector<std::string> options = {"--mqtt-user", "st1", "--mqtt-ca", Path("ca.pem")};
        if (c.clientCertificate) {
            options.insert(options.end(),
                           {"--mqtt-cert", Path("station.pem"), "--mqtt-key", Path("station.key")});
        }
        auto station = Start("mqtts://localhost:" + std::to_string(tlsPort), options);
        if (c.connects) {
            ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
            EXPECT_TRUE(Eventually([&] {
                return Retained(dir_, broker->Port(), "plant/st1/status").find("\"online\":true") !=
                       std::string::npos;
            }));
        } else {
            ASSERT_TRUE(station->WaitForErr("certificate verify failed")) << station->Err();
            EXPECT_EQ(station->Err().find("MQTT: connected"), std::string::npos);
            EXPECT_EQ(Retained(dir_, broker->Port(), "plant/st1/status"), "");
        }
        EXPECT_EQ(station->Stop(), 0);
        broker.reset();
        std::filesystem::remove_all(dir_ / "broker");
    }
}

TEST_F(Mqtt, ARecordRefusedForGoodIsSetAsideAndTheOthersGoOn) {
    const struct {
        const char* name;
        const char* limit;
    } cases[] = {
        // The broker takes the message and answers PUBACK 0x95, packet too large.
        {"the broker refuses it", "message_size_limit 4000\n"},
        // The broker tells its limit at the connection; the library will not send it.
        {"the broker's packet size", "max_packet_size 4000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("records.jsonl"));
        std::filesystem::remove_all(Path("records.jsonl.spool"));
        std::filesystem::remove_all(Path("records.jsonl.refused"));
        auto broker = Broker(c.limit);
        // Left by an earlier run: a record the broker will never take between two it will.
        const std::string big = "{\"id\":\"big\",\"unit\":\"" + std::string(20000, 'x') + "\"}";
        const std::vector<std::string> seeded = {"{\"id\":\"before\"}", big, "{\"id\":\"after\"}"};
        {
            std::string message;
            std::vector<std::string> warnings;
            auto spool = zorvane::RecordSpool::Open(Path("records.jsonl.spool"), message, warnings);
            ASSERT_TRUE(spool) << message;
            for (const std::string& line : seeded) {
                ASSERT_TRUE(spool->Add(line, message)) << message;
            }
        }
        Subscriber reader(dir_, broker->Port(), {"-q", "1", "-t", "plant/st1/records"});
        ASSERT_TRUE(broker->WaitSubscribed(reader.Id()));
        auto station = Start(*broker);
        ASSERT_TRUE(station->WaitForErr("set aside into " + Path("records.jsonl.refused")))
            << station->Err();
        WriteBoard(*station);
        ASSERT_TRUE(reader.WaitLines(3)) << station->Err();
        EXPECT_EQ(reader.Lines(), (std::vector<std::string>{seeded[0], seeded[2], Report().at(0)}));
        EXPECT_NE(station->Err().find("(packet too large)"), std::string::npos) << station->Err();
        ASSERT_TRUE(Eventually([&] {
            const auto state =
                nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
            return state["mqtt"]["waiting"] == 0 && state["passed"] == 1;
        }));
        const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
        EXPECT_EQ(state["mqtt"]["state"], "connected");
        EXPECT_EQ(state["mqtt"]["set_aside"]["count"], 1);
        EXPECT_NE(state["mqtt"]["set_aside"]["last"].get<std::string>().find("packet too large"),
                  std::string::npos);
        EXPECT_EQ(station->Stop(), 0);
        // Kept whole, never deleted.
        std::vector<std::string> kept;
        for (const auto& entry :
             std::filesystem::directory_iterator(Path("records.jsonl.refused"))) {
            kept.push_back(ReadText(entry.path()));
        }
        EXPECT_EQ(kept, std::vector<std::string>{big + "\n"});
        EXPECT_EQ(SpoolRecords(), 0u);
        broker.reset();
        std::filesystem::remove_all(dir_ / "broker");
    }
}

TEST_F(Mqtt, TwoStationsOnOnePcKeepTheirOwnSessionsAndOneSharedPrefixIsSaid) {
    auto broker = Broker();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker->Port());
    // Two stations, each with its report and bay, given the same prefix.
    const auto station = [&](const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> args = {
            image_,   "--port", Path(name + "-bay"), "--report", Path(name + ".jsonl"), "-q",
            "--mqtt", url};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Station>(dir_, args);
    };
    const std::vector<std::string> shared = {"--mqtt-topic", "plant/st1", "--mqtt-user", "st1"};
    auto first = station("a", shared);
    ASSERT_TRUE(first->WaitForErr("MQTT: connected")) << first->Err();
    auto second = station("b", shared);
    ASSERT_TRUE(second->WaitForErr("MQTT: connected")) << second->Err();
    for (Station* s : {first.get(), second.get()}) {
        EXPECT_TRUE(s->WaitForErr("MQTT: another station publishes under plant/st1 too"))
            << s->Err();
    }
    // Long enough for a broker that took one session for the other to have thrown one out.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(broker->Log().find("already connected"), std::string::npos) << broker->Log();
    for (Station* s : {first.get(), second.get()}) {
        EXPECT_EQ(s->Err().find("connection was lost"), std::string::npos) << s->Err();
        EXPECT_EQ(s->Stop(), 0);
    }

    // Left to their defaults, their prefixes differ, and a restart keeps each.
    const auto prefix = [&](const std::string& name) {
        auto s = station(name, {});
        EXPECT_TRUE(s->WaitForErr("topics under ")) << s->Err();
        const std::string err = s->Err();
        const size_t at = err.find("topics under ") + 13;
        EXPECT_EQ(s->Stop(), 0);
        return err.substr(at, err.find('\n', at) - at);
    };
    const std::string a = prefix("a");
    EXPECT_EQ(a.rfind("zorvane/", 0), 0u) << a;
    EXPECT_NE(a, prefix("b"));
    EXPECT_EQ(a, prefix("a"));
}

TEST_F(Mqtt, UnusableOptionsAreUsageErrorsThatNameTheirFault) {
    const std::string folder = Path("");
    ASSERT_TRUE(MakeTestCa(dir_));
    Write("notca.pem", {'n', 'o', 't', '\n'});
    ASSERT_EQ(mkfifo(Path("fifo.pem").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> more;
        std::string shown;
    } cases[] = {
        {"a control character", {"--mqtt-topic", "plant/\x01st1"}, "control character (U+0001"},
        {"ESC", {"--mqtt-topic", "plant/st1\x1b[2J"}, "control character (U+001B"},
        {"DEL", {"--mqtt-topic", "plant/st\x7f"}, "control character (U+007F"},
        {"a wildcard", {"--mqtt-topic", "plant/+"}, "wildcard"},
        {"a missing CA file", {"--mqtt-ca", Path("none.pem")}, "--mqtt-ca " + Path("none.pem")},
        {"a CA folder", {"--mqtt-ca", folder}, "--mqtt-ca " + folder},
        // Refused at once: reading it would wait for a writer that never comes.
        {"a CA file that is a FIFO",
         {"--mqtt-ca", Path("fifo.pem")},
         "--mqtt-ca " + Path("fifo.pem") + ": it is not a regular file"},
        {"a missing certificate",
         {"--mqtt-cert", Path("none.pem"), "--mqtt-key", Path("none.key")},
         "--mqtt-cert " + Path("none.pem")},
        // Files that are there but cannot serve: refused at start, not retried at each connection.
        {"a CA file that holds no certificate",
         {"--mqtt-ca", Path("notca.pem")},
         "--mqtt-ca " + Path("notca.pem") + ": it holds no certificate in PEM"},
        {"a CA file that is a key",
         {"--mqtt-ca", Path("ca.key")},
         "--mqtt-ca " + Path("ca.key") + ": it holds no certificate in PEM"},
        {"a certificate file that is a key",
         {"--mqtt-cert", Path("station.key"), "--mqtt-key", Path("station.key")},
         "--mqtt-cert " + Path("station.key") + ": it holds no certificate in PEM"},
        {"a key file that is a certificate",
         {"--mqtt-cert", Path("station.pem"), "--mqtt-key", Path("station.pem")},
         "--mqtt-key " + Path("station.pem") + ": it holds no private key in PEM"},
        {"another certificate's key",
         {"--mqtt-cert", Path("station.pem"), "--mqtt-key", Path("local.key")},
         "--mqtt-key " + Path("local.key") + " is not the key of the certificate in --mqtt-cert " +
             Path("station.pem")},
        {"a missing password file",
         {"--mqtt-user", "st1", "--mqtt-password-file", Path("none")},
         Path("none")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A station that took them would run until stopped: cut off.
        std::vector<std::string> args = {"/usr/bin/timeout",
                                         "20",
                                         BinDir() + "/zorvane-cli",
                                         "station",
                                         image_,
                                         "--port",
                                         Path("bay1"),
                                         "--report",
                                         Path("records.jsonl"),
                                         "-q",
                                         "--mqtt",
                                         "mqtts://127.0.0.1:1"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CliResult result = RunProgram(dir_ / "usage", args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(Path("records.jsonl"))) << "a bay was touched";
    }
}

TEST_F(Mqtt, AClientTheLibraryCannotMakeLeavesStandardInputOpen) {
    // Standard input is the null device; it must still be after the library has been tried.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const int saved = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(null, STDIN_FILENO), STDIN_FILENO);
    close(null);
    zorvane::MqttSettings settings;
    settings.address = {false, "127.0.0.1", FreeLoopbackPort()};
    settings.clientId = "zorvane:\x01odd";
    std::string error;
    auto client = zorvane::MqttClient::Create(settings, error);
    ASSERT_TRUE(client) << error;
    std::mutex mutex;
    std::vector<std::string> reasons;
    client->OnConnection([&](const zorvane::MqttConnectionEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        reasons.push_back(event.reason);
    });
    client->Start();
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reasons.size() >= 2;
    }));
    client->Stop(0ms);
    struct stat in {
    }, device{};
    const bool open = fstat(STDIN_FILENO, &in) == 0;
    stat("/dev/null", &device);
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    ASSERT_TRUE(open) << "standard input was closed";
    EXPECT_EQ(in.st_rdev, device.st_rdev);
    EXPECT_NE(reasons.at(1).find("client id"), std::string::npos) << reasons.at(1);
}

TEST_F(Mqtt, AStationHoldingThePasswordLeavesNoCoreFile) {
    // A crash as the kernel sees it (SIGSEGV), with core files allowed in the station's folder:
    // without a password one is written there, which shows that this machine writes them.
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself and writes no core file";
#endif
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string corePattern;
    std::getline(pattern, corePattern);
    if (corePattern.empty() || corePattern.front() == '|' ||
        corePattern.find('/') != std::string::npos) {
        GTEST_SKIP() << "core files go elsewhere here: " << corePattern;
    }
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "with a password" : "without");
        const std::filesystem::path folder = dir_ / (password ? "with" : "without");
        std::filesystem::create_directories(folder);
        std::string command = "cd '" + folder.string() + "' && ulimit -c unlimited && exec '" +
                              BinDir() + "/zorvane-cli' station '" + image_ + "' --port '" +
                              Path("bay1") + "' --report records.jsonl -q --mqtt " +
                              "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()) +
                              (password ? " --mqtt-user st1" : "");
        if (password) {
            setenv("ZORVANE_MQTT_PASSWORD", PASSWORD, 1);
        }
        const pid_t pid = SpawnProgram({"/bin/sh", "-c", command}, (folder / "out").string(),
                                       (folder / "err").string());
        unsetenv("ZORVANE_MQTT_PASSWORD");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(Eventually([&] {
            return ReadText(folder / "err").find("MQTT: connecting") != std::string::npos;
        }));
        kill(pid, SIGSEGV);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        bool core = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            core |= entry.path().filename().string().rfind("core", 0) == 0;
        }
        EXPECT_EQ(core, !password);
        EXPECT_EQ(WCOREDUMP(status) != 0, !password);
    }
}

// A record is on disk before anything calls it kept: its report line is synced before the record
// is published (its MQTT message, the state that lists it) or the console says the board passed;
// its spool file is synced before its rename, and the folder after it, before it goes to the
// broker. Seen from outside, in the station's system calls.
TEST_F(Mqtt, EachRecordIsOnDiskBeforeItIsShownOrPublished) {
    auto broker = Broker();
    Subscriber records(dir_, broker->Port(), {"-t", "plant/st1/records", "-q", "1"});
    ASSERT_TRUE(broker->WaitSubscribed(records.Id()));
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/strace")) << "strace is needed";
    const std::string log = Path("trace.log");
    // LeakSanitizer cannot work under ptrace: it would end the station with exit code 1.
    auto station =
        Start("mqtt://127.0.0.1:" + std::to_string(broker->Port()), {"--mqtt-user", "st1"},
              {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-y",
               "-s", "65536", "-o", log, "-e",
               "trace=write,writev,sendto,sendmsg,fdatasync,fsync,rename,renameat,renameat2"});
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    WriteBoard(*station);
    ASSERT_TRUE(records.WaitLines(2));
    EXPECT_EQ(station->Stop(), 0);

    const std::vector<Call> calls = ReadTrace(ReadText(log));
    const std::string report = Path("records.jsonl");
    const std::string spool = Path("records.jsonl.spool");
    const std::vector<std::string> lines = Report();
    ASSERT_EQ(lines.size(), 2u);
    size_t lastPassed = 0;
    for (const std::string& line : lines) {
        const std::string id = nlohmann::json::parse(line)["id"];
        SCOPED_TRACE(id);
        const auto holds = [&](const Call& call) {
            return call.text.find(id) != std::string::npos;
        };
        const Call* appended = First(calls, 0, [&](const Call& c) {
            return c.name == "write" && c.file == report && holds(c);
        });
        ASSERT_TRUE(appended && appended->ok);
        const Call* synced = First(calls, appended->began, [&](const Call& c) {
            return c.name == "fdatasync" && c.file == report;
        });
        ASSERT_TRUE(synced && synced->ok);
        ASSERT_NE(synced->ended, std::string::npos);
        const Call* nextAppend = First(calls, appended->began, [&](const Call& c) {
            return c.name == "write" && c.file == report;
        });
        EXPECT_TRUE(!nextAppend || nextAppend->began > synced->ended) << "synced too late";

        const Call* published =
            First(calls, 0, [&](const Call& c) { return Sends(c) && holds(c); });
        ASSERT_TRUE(published);
        EXPECT_GT(published->began, synced->ended) << published->text;
        const Call* passed = First(calls, lastPassed, [&](const Call& c) {
            return c.name == "write" && EndsWith(c.file, ".out") &&
                   c.text.find("passed in") != std::string::npos;
        });
        ASSERT_TRUE(passed);
        EXPECT_GT(passed->began, synced->ended);
        lastPassed = passed->began;

        const Call* spooled = First(calls, 0, [&](const Call& c) {
            return c.name == "write" && EndsWith(c.file, ".json.tmp") && holds(c);
        });
        ASSERT_TRUE(spooled && spooled->ok);
        const Call* spoolSynced = First(calls, spooled->began, [&](const Call& c) {
            return c.name == "fdatasync" && c.file == spooled->file;
        });
        ASSERT_TRUE(spoolSynced && spoolSynced->ok);
        const Call* renamed = First(calls, spooled->began, [&](const Call& c) {
            return c.name.rfind("rename", 0) == 0 &&
                   c.text.find(spooled->file) != std::string::npos;
        });
        ASSERT_TRUE(renamed && renamed->ok);
        EXPECT_GT(renamed->began, spoolSynced->ended);
        const Call* folderSynced = First(calls, renamed->ended, [&](const Call& c) {
            return c.name == "fsync" && c.file == spool;
        });
        ASSERT_TRUE(folderSynced && folderSynced->ok);
        const Call* sent = First(calls, 0, [&](const Call& c) {
            return Sends(c) && holds(c) && c.text.find("plant/st1/records") != std::string::npos;
        });
        ASSERT_TRUE(sent);
        EXPECT_GT(sent->began, folderSynced->ended);
    }
}

// A spool that others have meddled with: what is not a record is moved aside and said, a file
// named at the numbering's end strands nothing, and the records go on reaching the broker.
TEST_F(Mqtt, ACorruptSpoolIsSetAsideWithAWarningAndRecordsGoOn) {
    auto broker = Broker();
    const std::string spool = Path("records.jsonl.spool");
    std::filesystem::create_directories(spool + "/00000000000000000003.json");
    std::ofstream(spool + "/18446744073709551615.json") << "{\"n\":\"last\"}\n";
    std::ofstream(spool + "/00000000000000000001.json");
    std::ofstream(spool + "/00000000000000000002.json") << "garbage";
    Subscriber records(dir_, broker->Port(), {"-t", "plant/st1/records", "-q", "1"});
    ASSERT_TRUE(broker->WaitSubscribed(records.Id()));
    auto station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    WriteBoard(*station);
    ASSERT_TRUE(records.WaitLines(2)) << station->Err();
    EXPECT_EQ(records.Lines(), Report());
    const std::string err = station->Err();
    for (const char* name : {"00000000000000000001.json", "00000000000000000002.json",
                             "00000000000000000003.json", "18446744073709551615.json"}) {
        EXPECT_NE(err.find(spool + "/" + name + " is not a record of this spool: moved to " +
                           spool + "/set-aside/" + name),
                  std::string::npos)
            << name << "\n"
            << err;
        EXPECT_TRUE(std::filesystem::exists(spool + "/set-aside/" + name)) << name;
    }
    EXPECT_EQ(station->Stop(), 0);
}

// Two stations given one report: the second is refused before it touches a bay, naming the first;
// the first's records all reach the broker once each.
TEST_F(Mqtt, ASecondStationOnTheSameReportIsRefused) {
    auto broker = Broker();
    Subscriber records(dir_, broker->Port(), {"-t", "plant/st1/records", "-q", "1"});
    ASSERT_TRUE(broker->WaitSubscribed(records.Id()));
    auto first = Start(*broker);
    ASSERT_TRUE(first->WaitForErr("MQTT: connected")) << first->Err();
    Station second(dir_, {image_, "--port", Path("bay2"), "--report", Path("records.jsonl"), "-q",
                          "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker->Port()),
                          "--mqtt-topic", "plant/st2", "--mqtt-user", "st2"});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Err().find("The MQTT spool " + Path("records.jsonl.spool") +
                                " is in use by another station (process " +
                                std::to_string(first->Pid()) + ")"),
              std::string::npos)
        << second.Err();
    WriteBoard(*first);
    WriteBoard(*first);
    ASSERT_TRUE(records.WaitLines(2)) << first->Err();
    std::this_thread::sleep_for(500ms);  // nothing more comes
    EXPECT_EQ(records.Lines(), Report());
    EXPECT_EQ(first->Stop(), 0);
}

// The report is the record of truth: a record appended to it by a station killed before its
// spool file was written (here written into the report by hand, as that kill leaves it) reaches
// the broker once at the next start; what the broker took is never sent again, also once the
// report was moved away and started anew.
TEST_F(Mqtt, ARecordInTheReportButNotInTheSpoolGoesOnceAtTheNextStart) {
    auto broker = Broker();
    Subscriber records(dir_, broker->Port(), {"-t", "plant/st1/records", "-q", "1"});
    ASSERT_TRUE(broker->WaitSubscribed(records.Id()));
    auto station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    ASSERT_TRUE(records.WaitLines(1)) << station->Err();
    EXPECT_EQ(station->Stop(), 0);

    // What the kill leaves: the line in the report, nothing in the spool.
    std::string lost = Report().at(0);
    const size_t id = lost.rfind("\"id\":\"");
    ASSERT_NE(id, std::string::npos) << lost;
    lost.replace(id + 6, 36, "0190163d-8694-739b-aea5-966c26f8ad91");
    std::ofstream(Path("records.jsonl"), std::ios::app) << lost << "\n";
    ASSERT_EQ(SpoolRecords(), 0u);

    station = Start(*broker);
    ASSERT_TRUE(records.WaitLines(2)) << station->Err();
    EXPECT_NE(station->Err().find("1 record of the report " + Path("records.jsonl") +
                                  " that the broker had not taken went into the spool again"),
              std::string::npos)
        << station->Err();
    WriteBoard(*station);
    ASSERT_TRUE(records.WaitLines(3)) << station->Err();
    EXPECT_EQ(station->Stop(), 0);

    // Restarted: nothing goes twice.
    station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(records.Lines(), Report());
    EXPECT_EQ(station->Stop(), 0);

    // Rotated: the old report moved away, a new one begun; only its record goes.
    std::filesystem::rename(Path("records.jsonl"), Path("records.jsonl.1"));
    station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    WriteBoard(*station);
    ASSERT_TRUE(records.WaitLines(4)) << station->Err();
    EXPECT_EQ(station->Stop(), 0);
    station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    std::this_thread::sleep_for(1s);
    std::vector<std::string> all = Lines(ReadText(Path("records.jsonl.1")));
    all.push_back(Report().at(0));
    EXPECT_EQ(records.Lines(), all);
    EXPECT_EQ(station->Stop(), 0);
}

// A record that the spool cannot keep (its folder replaced by a file) is as loud as one the
// report cannot keep: the station says why and stops taking boards; it reaches the broker from
// the report once the folder is mended.
TEST_F(Mqtt, ARecordThatCannotBeSpooledStopsTheStation) {
    auto broker = Broker();
    auto station = Start(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    const std::string spool = Path("records.jsonl.spool");
    std::filesystem::remove_all(spool);
    std::ofstream(spool) << "not a folder";
    SimProcess board(dir_ / "sim", {"--link", Path("bay1"), "--once"});
    EXPECT_EQ(station->Wait(), 3);
    EXPECT_NE(station->Err().find("The record of " + Path("bay1") + " is in the report file " +
                                  Path("records.jsonl") + ", but it cannot reach the broker"),
              std::string::npos)
        << station->Err();
    EXPECT_EQ(Report().size(), 1u);

    // Mended, the next start takes the record from the report to the broker.
    std::filesystem::remove(spool);
    Subscriber records(dir_, broker->Port(), {"-t", "plant/st1/records", "-q", "1"});
    ASSERT_TRUE(broker->WaitSubscribed(records.Id()));
    station = Start(*broker);
    ASSERT_TRUE(records.WaitLines(1)) << station->Err();
    EXPECT_EQ(records.Lines(), Report());
    EXPECT_EQ(station->Stop(), 0);
}

// The station as zorvane-station@.service runs it, its broker password a credential: the password
// file's copy when there is one, else the unit's unset credential, which is no password (not even
// the environment's).
TEST_F(Mqtt, AsTheServiceUnitRunsItThePasswordIsTheCredential) {
    auto broker = Broker();
    const ServiceUnit unit = ServiceRoot(dir_);
    ASSERT_FALSE(HasFailure());
    std::ofstream(unit.config) << "image = \"" << image_ << "\"\nport = [\"" << Path("bay1")
                               << "\"]\nsettle = 200\nquiet = true\nmqtt = \"mqtt://127.0.0.1:"
                               << broker->Port()
                               << "\"\nmqtt-topic = \"plant/st1\"\nmqtt-user = \"st1\"\n";
    const struct {
        const char* name;
        std::string credential;
        const char* shown;
    } cases[] = {
        {"the password file's copy", std::string(PASSWORD) + "\n", "MQTT: connected"},
        {"no password file", unit.unsetPassword, "MQTT: refused: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(unit.credential) << c.credential;
        Station station(dir_, unit.args);
        ASSERT_TRUE(station.WaitForErr(c.shown)) << station.Err();
        WriteBoard(station);
        EXPECT_EQ(station.Stop(), 0);
    }
    // Both boards recorded where the unit keeps the records.
    EXPECT_EQ(Lines(ReadText(unit.records)).size(), 2u);
}

// station --release: the image is the newest signed release on a topic of the broker.
class StationRelease : public Mqtt {
  protected:
    void SetUp() override {
        Mqtt::SetUp();
        ASSERT_EQ(RunCli(dir_ / "run",
                         {"release", "key", "-o", Path("line.pem"), "--public", Path("line.pub")})
                      .exitCode,
                  0);
        const std::string password = PASSWORD + std::string("\n");
        Write("st1-pw", std::vector<uint8_t>(password.begin(), password.end()));
        chmod(Path("st1-pw").c_str(), 0600);
        Make("fw-1", 1, image_);
        Make("fw-2", 2, Write("fw2.bin", FirmwareImage(Pattern(1500, 9))));
    }

    // NAME.json: the image released as name, sequence sequence, signed with key.
    void Make(const std::string& name, int sequence, const std::string& image,
              const std::string& key = "line.pem", std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"release",
                                         "make",
                                         image,
                                         "--name",
                                         name,
                                         "--key",
                                         Path(key),
                                         "--sequence",
                                         std::to_string(sequence),
                                         "-o",
                                         Path(name + ".json")};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult made = RunCli(dir_ / "run", args);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    std::unique_ptr<Station> Follow(const std::string& url,
                                    const std::vector<std::string>& keys = {"line.pub"},
                                    const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {
            "--port", Path("bay1"), "--settle", "200",          "--report",  Path("records.jsonl"),
            "-q",     "--mqtt",     url,        "--mqtt-topic", "plant/st1", "--mqtt-user",
            "st1",    "--release",  TOPIC};
        for (const std::string& key : keys) {
            args.insert(args.end(), {"--release-key", Path(key)});
        }
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Station>(dir_, args);
    }
    std::unique_ptr<Station> Follow(const MosquittoProcess& broker,
                                    const std::vector<std::string>& keys = {"line.pub"},
                                    const std::vector<std::string>& more = {}) {
        return Follow("mqtt://127.0.0.1:" + std::to_string(broker.Port()), keys, more);
    }

    // As the line's engineer releases: checked, then retained at the broker.
    void Publish(const MosquittoProcess& broker, const std::string& name) {
        const CliResult published = RunCli(
            dir_ / "run", {"release", "publish", Path(name + ".json"), "--mqtt",
                           "mqtt://127.0.0.1:" + std::to_string(broker.Port()), "--mqtt-user",
                           "st1", "--mqtt-password-file", Path("st1-pw"), "--topic", TOPIC});
        ASSERT_EQ(published.exitCode, 0) << published.err;
    }

    // What release publish would refuse, put on the topic as it is.
    void Inject(const MosquittoProcess& broker, const std::string& text) {
        Write("injected.json", std::vector<uint8_t>(text.begin(), text.end()));
        const CliResult sent =
            RunProgram(dir_ / "pub", {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      std::to_string(broker.Port()), "-u", "st1", "-P", PASSWORD,
                                      "-t", TOPIC, "-q", "1", "-r", "-f", Path("injected.json")});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
    }

    // The topic's retained release removed, as mosquitto_pub -r -n does.
    void Clear(const MosquittoProcess& broker) {
        const CliResult sent =
            RunProgram(dir_ / "pub", {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                      std::to_string(broker.Port()), "-u", "st1", "-P", PASSWORD,
                                      "-t", TOPIC, "-q", "1", "-r", "-n"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
    }

    // Now, as a release's times are counted.
    static zorvane::UtcSeconds Now() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The release each record of a report says it wrote: "fw-1/1".
    std::vector<std::string> RecordReleases(const std::string& report = "records.jsonl") const {
        std::vector<std::string> releases;
        for (const std::string& line : Lines(ReadText(Path(report)))) {
            const auto release = nlohmann::json::parse(line)["release"];
            releases.push_back(release.is_object() ? release["name"].get<std::string>() + "/" +
                                                         release["sequence"].dump()
                                                   : "none");
        }
        return releases;
    }

    static constexpr const char* TOPIC = "plant/st1/release";
};

TEST_F(StationRelease, APublishedReleaseIsWrittenFromTheNextBoardOn) {
    // A change of keys: the next release is signed with the line's new key.
    ASSERT_EQ(RunCli(dir_ / "run",
                     {"release", "key", "-o", Path("next.pem"), "--public", Path("next.pub")})
                  .exitCode,
              0);
    Make("fw-2", 2, Path("fw2.bin"), "next.pem");
    auto broker = Broker();
    auto station = Follow(*broker, {"line.pub", "next.pub"});
    ASSERT_TRUE(station->WaitForErr("Waiting for a release on plant/st1/release"))
        << station->Err();
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    Publish(*broker, "fw-1");
    ASSERT_TRUE(station->WaitForErr("Release fw-1 (sequence 1, taken from plant/st1/release)"))
        << station->Err();
    WriteBoard(*station);

    // A slow board is being written when the next release comes: it ends with the one it began.
    SimProcess slow(dir_ / "slow", {"--link", Path("bay1"), "--once", "--ack-delay", "600"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": writing", 2)) << station->Out();
    Publish(*broker, "fw-2");
    ASSERT_TRUE(station->WaitForErr("Release fw-2 (sequence 2")) << station->Err();
    EXPECT_EQ(station->Count(Path("bay1") + ": passed"), 1u) << "the write had ended already";
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed", 2)) << station->Out();
    WriteBoard(*station);

    EXPECT_EQ(RecordReleases(), (std::vector<std::string>{"fw-1/1", "fw-1/1", "fw-2/2"}));
    const auto last = nlohmann::json::parse(Report().back());
    EXPECT_EQ(last["exit"], 0);
    EXPECT_EQ(last["release"]["sha256"], last["sha256"]);
    EXPECT_EQ(last["image"], "fw-2");
    const CliResult found =
        RunCli(dir_ / "run", {"records", Path("records.jsonl"), "--release", "fw-1", "--json"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(Lines(found.out), (std::vector<std::string>{Report()[0], Report()[1]}));
    ASSERT_TRUE(Eventually([&] {
        const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
        return state["passed"] == 3;
    }));
    const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
    EXPECT_EQ(state["release"]["name"], "fw-2");
    EXPECT_EQ(state["release"]["sequence"], 2);
    EXPECT_TRUE(state["release"]["since"].is_string());
    EXPECT_EQ(state["image"]["sha256"], last["sha256"]);
    // Kept beside the report, as taken, for a start without the broker.
    EXPECT_EQ(ReadText(Path("records.jsonl.release")), ReadText(Path("fw-2.json")));
    EXPECT_EQ(station->Stop(), 0);
}

TEST_F(StationRelease, ARefusedReleaseIsSaidAndTheStationKeepsWritingItsOwn) {
    ASSERT_EQ(RunCli(dir_ / "run", {"release", "key", "-o", Path("other.pem")}).exitCode, 0);
    Make("fw-3", 3, image_, "other.pem");
    // Valid for a few seconds from now: over by the time it is offered.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const zorvane::UtcSeconds end = now() + 4;
    Make("fw-4", 4, image_, "line.pem", {"--valid-until", zorvane::FormatUtcSeconds(end)});
    std::string tampered = ReadText(Path("fw-2.json"));
    tampered.replace(tampered.find("\"sequence\":2"), 12, "\"sequence\":9");
    auto broker = Broker();
    auto station = Follow(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    Publish(*broker, "fw-2");
    ASSERT_TRUE(station->WaitForErr("Release fw-2 (sequence 2")) << station->Err();
    const struct {
        const char* what;
        std::string text;
        std::string said;
    } cases[] = {
        {"a sequence changed", tampered, "Release fw-2 refused (signature)"},
        {"another key", ReadText(Path("fw-3.json")), "Release fw-3 refused (signature)"},
        {"an older release", ReadText(Path("fw-1.json")), "Release fw-1 refused (sequence)"},
        {"an expired release", ReadText(Path("fw-4.json")), "Release fw-4 refused (expired)"},
        {"no release", "{\"name\":", "Release refused (format)"},
        {"larger than any release", std::string(300000, ' ') + ReadText(Path("fw-1.json")),
         "A message of " + std::to_string(300000 + ReadText(Path("fw-1.json")).size()) +
             " bytes on plant/st1/release is refused unread"},
    };
    while (now() <= end) {
        std::this_thread::sleep_for(100ms);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Inject(*broker, c.text);
        ASSERT_TRUE(station->WaitForErr(c.said)) << station->Err();
        EXPECT_TRUE(station->WaitForErr(c.said + ": ")) << station->Err();
        ASSERT_TRUE(Eventually([&] {
            const auto state =
                nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
            return state["release"]["refused"].is_object() &&
                   state["release"]["refused"]["text"].get<std::string>().rfind(c.said, 0) == 0;
        }));
    }
    EXPECT_NE(station->Err().find("(sequence): its sequence 1 is not greater than 2, the release "
                                  "already taken; the station keeps writing fw-2.\n"),
              std::string::npos)
        << station->Err();
    WriteBoard(*station);
    EXPECT_EQ(RecordReleases(), std::vector<std::string>{"fw-2/2"});
    EXPECT_EQ(ReadText(Path("records.jsonl.release")), ReadText(Path("fw-2.json")));
    EXPECT_EQ(station->Stop(), 0);
}

// The floor: once fw-2 is taken and written, no release at or below it is taken again, whatever
// became of the kept release since (deleted, with its floor file too, replaced by the older one,
// refused for a key taken away), while a newer one still is.
TEST_F(StationRelease, NoRollbackWhateverBecameOfTheKeptRelease) {
    ASSERT_EQ(RunCli(dir_ / "run",
                     {"release", "key", "-o", Path("next.pem"), "--public", Path("next.pub")})
                  .exitCode,
              0);
    Make("fw-1n", 1, image_, "next.pem");
    Make("fw-3", 3, image_);
    auto broker = Broker();
    {
        auto station = Follow(*broker);
        ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
        Publish(*broker, "fw-2");
        ASSERT_TRUE(station->WaitForErr("Release fw-2 (sequence 2")) << station->Err();
        WriteBoard(*station);
        EXPECT_EQ(station->Stop(), 0);
    }
    ASSERT_EQ(RecordReleases(), std::vector<std::string>{"fw-2/2"});
    const std::string kept = Path("records.jsonl.release");
    const std::string floor = ReadText(kept + ".floor");
    const struct {
        const char* what;
        std::function<void()> change;
        const char* retained;  // at the broker; null: the broker is away
        std::vector<std::string> keys;
        std::string said;
    } cases[] = {
        {"deleted",
         [&] { std::filesystem::remove(kept); },
         "fw-1",
         {"line.pub"},
         "Release fw-1 refused (sequence): its sequence 1 is not greater than 2"},
        {"deleted with its floor file: the records witness it",
         [&] {
             std::filesystem::remove(kept);
             std::filesystem::remove(kept + ".floor");
         },
         "fw-1",
         {"line.pub"},
         "Release fw-1 refused (sequence)"},
        {"replaced by the older release, still valid",
         [&] {
             std::filesystem::copy_file(Path("fw-1.json"), kept,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         nullptr,
         {"line.pub"},
         "The kept release " + kept + " is refused (sequence)"},
        {"refused for its key, taken away in a change of keys",
         [] {},
         "fw-1n",
         {"next.pub"},
         "Release fw-1n refused (sequence)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(kept);
        std::filesystem::copy_file(Path("fw-2.json"), kept);
        Write("records.jsonl.release.floor", std::vector<uint8_t>(floor.begin(), floor.end()));
        c.change();
        if (c.retained) {
            Publish(*broker, c.retained);
        }
        auto station =
            c.retained ? Follow(*broker, c.keys)
                       : Follow("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), c.keys);
        ASSERT_TRUE(station->WaitForErr(c.said)) << station->Err();
        SimProcess board(dir_ / "waiting", {"--link", Path("bay1"), "--once"});
        ASSERT_TRUE(station->WaitFor(Path("bay1") + ": board found")) << station->Out();
        std::this_thread::sleep_for(1s);  // well past the settle time
        EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 0u) << station->Out();
        EXPECT_EQ(station->Stop(), 0);
        EXPECT_EQ(RecordReleases(), std::vector<std::string>{"fw-2/2"});
    }
    // A newer release is taken after all of it.
    auto station = Follow(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    Publish(*broker, "fw-3");
    ASSERT_TRUE(station->WaitForErr("Release fw-3 (sequence 3, taken from")) << station->Err();
    EXPECT_EQ(station->Stop(), 0);
    EXPECT_EQ(ReadText(kept + ".floor").rfind("{\"sequence\":3,\"name\":\"fw-3\"", 0), 0u);
}

TEST_F(StationRelease, WithoutTheBrokerTheKeptReleaseIsWrittenOrTheStationWaits) {
    std::string changed = ReadText(Path("fw-1.json"));
    changed.replace(changed.find("fw-1"), 4, "fw-9");
    const struct {
        const char* what;
        std::optional<std::string> kept;
        std::string said;
        std::vector<std::string> written;
    } cases[] = {
        {"a kept release",
         ReadText(Path("fw-1.json")),
         "Release fw-1 (sequence 1, kept from before)",
         {"fw-1/1"}},
        {"none kept", std::nullopt, "Waiting for a release on plant/st1/release", {}},
        {"a kept release changed on disk",
         changed,
         "The kept release " + Path("records.jsonl.release") + " is refused (signature)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Path("records.jsonl"));
        std::filesystem::remove(Path("records.jsonl.release"));
        if (c.kept) {
            Write("records.jsonl.release", std::vector<uint8_t>(c.kept->begin(), c.kept->end()));
        }
        auto station = Follow("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
        ASSERT_TRUE(station->WaitForErr(c.said)) << station->Err();
        if (c.written.empty()) {
            EXPECT_TRUE(station->WaitForErr("Waiting for a release on plant/st1/release"));
            SimProcess board(dir_ / "waiting", {"--link", Path("bay1"), "--once"});
            ASSERT_TRUE(station->WaitFor(Path("bay1") + ": board found")) << station->Out();
            std::this_thread::sleep_for(1s);  // well past the settle time
            EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 0u) << station->Out();
        } else {
            WriteBoard(*station);
        }
        EXPECT_EQ(station->Stop(), 0);
        EXPECT_EQ(RecordReleases(), c.written);
    }
}

// --sha256 pins the one image the line may write: a release of another image is refused and
// changes nothing, so the pinned image is taken after it whatever its sequence. The topic cleared
// at the broker offers no release: the station says so and keeps writing its own.
TEST_F(StationRelease, AnotherImageThanThePinnedOneOrAClearedTopicChangesNothing) {
    const std::string pinned =
        nlohmann::json::parse(ReadText(Path("fw-1.json")))["image"]["sha256"].get<std::string>();
    auto broker = Broker();
    auto station = Follow(*broker, {"line.pub"}, {"--sha256", pinned});
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    Publish(*broker, "fw-2");
    ASSERT_TRUE(station->WaitForErr("Release fw-2 refused (pinned): its image's SHA-256 ") &&
                station->WaitForErr(" is not the released one (--sha256 " + pinned +
                                    "); the station keeps writing nothing.\n"))
        << station->Err();
    EXPECT_FALSE(std::filesystem::exists(Path("records.jsonl.release")));
    Publish(*broker, "fw-1");
    ASSERT_TRUE(station->WaitForErr("Release fw-1 (sequence 1, taken from plant/st1/release)"))
        << station->Err();

    Clear(*broker);
    ASSERT_TRUE(station->WaitForErr(
        "The release topic plant/st1/release was cleared; the station keeps writing fw-1.\n"))
        << station->Err();
    WriteBoard(*station);
    EXPECT_EQ(RecordReleases(), std::vector<std::string>{"fw-1/1"});
    EXPECT_EQ(station->Err().find("refused (format)"), std::string::npos) << station->Err();
    const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
    EXPECT_EQ(state["release"]["name"], "fw-1");
    EXPECT_EQ(ReadText(Path("records.jsonl.release")), ReadText(Path("fw-1.json")));
    EXPECT_EQ(station->Stop(), 0);
}

// A release whose time passes while it is written: from then on no board is written with it, the
// station says so once and waits for a newer release, as it does when it starts with that
// release kept (the broker giving the same release again changes nothing).
TEST_F(StationRelease, AReleaseWhoseTimeIsOverIsNoLongerWritten) {
    const zorvane::UtcSeconds end = Now() + 10;  // room for a board written before
    Make("fw-1", 1, image_, "line.pem", {"--valid-until", zorvane::FormatUtcSeconds(end)});
    const std::string expired =
        "fw-1 expired at " + zorvane::FormatUtcSeconds(end) +
        ": no board is written with it; waiting for a release on plant/st1/release.";
    auto broker = Broker();
    auto station = Follow(*broker);
    ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    Publish(*broker, "fw-1");
    ASSERT_TRUE(station->WaitForErr("Release fw-1 (sequence 1, taken from plant/st1/release)"))
        << station->Err();
    WriteBoard(*station);
    ASSERT_TRUE(station->WaitForErr("Release " + expired + "\n")) << station->Err();
    EXPECT_GE(Now(), end);
    ASSERT_TRUE(Eventually([&] {
        const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
        return state["release"]["refused"].is_object() &&
               state["release"]["refused"]["text"] == "Release " + expired;
    }));
    const auto state = nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/state"));
    EXPECT_TRUE(state["release"]["name"].is_null()) << state;
    {
        SimProcess board(dir_ / "after", {"--link", Path("bay1"), "--once"});
        ASSERT_TRUE(station->WaitFor(Path("bay1") + ": board found", 2)) << station->Out();
        std::this_thread::sleep_for(1s);  // well past the settle time
        EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 1u) << station->Out();
    }
    EXPECT_EQ(station->Stop(), 0);
    const std::string err = station->Err();
    EXPECT_EQ(err.find(expired), err.rfind(expired)) << "said more than once: " << err;

    auto again = Follow(*broker);
    ASSERT_TRUE(again->WaitForErr("The kept release " + expired + "\n")) << again->Err();
    ASSERT_TRUE(again->WaitForErr("MQTT: connected")) << again->Err();
    Publish(*broker, "fw-2");
    ASSERT_TRUE(again->WaitForErr("Release fw-2 (sequence 2, taken from plant/st1/release)"))
        << again->Err();
    WriteBoard(*again);
    EXPECT_EQ(again->Err().find("refused"), std::string::npos) << again->Err();
    EXPECT_EQ(again->Stop(), 0);
    EXPECT_EQ(RecordReleases(), (std::vector<std::string>{"fw-1/1", "fw-2/2"}));
}

// Two stations of a line follow one release topic: a release published reaches both, and both
// write it.
TEST_F(StationRelease, APublishedReleaseReachesEveryStationOfTheLine) {
    auto broker = Broker();
    std::vector<std::unique_ptr<Station>> stations;
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker->Port());
    for (const std::string name : {"a", "b"}) {
        stations.push_back(std::make_unique<Station>(
            dir_,
            std::vector<std::string>{"--port", Path("bay-" + name), "--settle", "200", "--report",
                                     Path(name + ".jsonl"), "-q", "--mqtt", url, "--mqtt-topic",
                                     "plant/st1/" + name, "--mqtt-user", "st1", "--release", TOPIC,
                                     "--release-key", Path("line.pub")}));
    }
    for (const auto& station : stations) {
        ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
    }
    Publish(*broker, "fw-1");
    Publish(*broker, "fw-2");
    for (const auto& station : stations) {
        ASSERT_TRUE(station->WaitForErr("Release fw-2 (sequence 2, taken from plant/st1/release)"))
            << station->Err();
    }
    for (const std::string name : {"a", "b"}) {
        SimProcess board(dir_ / ("sim-" + name), {"--link", Path("bay-" + name), "--once"});
        ASSERT_TRUE(Eventually([&] { return RecordReleases(name + ".jsonl").size() == 1; }));
        EXPECT_EQ(RecordReleases(name + ".jsonl"), std::vector<std::string>{"fw-2/2"});
        const auto state =
            nlohmann::json::parse(Retained(dir_, broker->Port(), "plant/st1/" + name + "/state"));
        EXPECT_EQ(state["release"]["name"], "fw-2") << state;
        EXPECT_EQ(ReadText(Path(name + ".jsonl.release")), ReadText(Path("fw-2.json")));
    }
    for (const auto& station : stations) {
        EXPECT_EQ(station->Stop(), 0) << station->Err();
    }
}

// A station that follows releases, printed as a settings file (as a Windows service is installed
// from one) and run from that file: the same settings, and the release published is written.
TEST_F(StationRelease, ASettingsFileRunsAStationThatFollowsReleases) {
    ASSERT_EQ(RunCli(dir_ / "run",
                     {"release", "key", "-o", Path("next.pem"), "--public", Path("next.pub")})
                  .exitCode,
              0);
    auto broker = Broker();
    const std::vector<std::string> line = {"station",
                                           "--port",
                                           Path("bay1"),
                                           "--settle",
                                           "200",
                                           "--report",
                                           Path("records.jsonl"),
                                           "--mqtt",
                                           "mqtt://127.0.0.1:" + std::to_string(broker->Port()),
                                           "--mqtt-topic",
                                           "plant/st1",
                                           "--mqtt-user",
                                           "st1",
                                           "--mqtt-password-file",
                                           Path("st1-pw"),
                                           "--release",
                                           TOPIC,
                                           "--release-key",
                                           Path("line.pub"),
                                           "--release-key",
                                           Path("next.pub")};
    const std::string settings = Path("station.toml");
    const auto [printed, again] = PrintSettingsTwice(dir_ / "cli", line, settings);
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_NE(printed.out.find("\nrelease = \"" + std::string(TOPIC) + "\"\nrelease-key = [\"" +
                               Path("line.pub") + "\",\n"),
              std::string::npos)
        << printed.out;
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, printed.out);

    Station station(dir_, {"--config", settings, "-q"});
    ASSERT_TRUE(station.WaitForErr("MQTT: connected")) << station.Err();
    Make("fw-2", 2, Path("fw2.bin"), "next.pem");
    Publish(*broker, "fw-2");
    ASSERT_TRUE(station.WaitForErr("Release fw-2 (sequence 2, taken from plant/st1/release)"))
        << station.Err();
    WriteBoard(station);
    EXPECT_EQ(RecordReleases(), std::vector<std::string>{"fw-2/2"});
    EXPECT_EQ(station.Stop(), 0);
}

// A release with unit fields (a serial number and a MAC address) followed from the kept file, the
// broker away: every board its own values, each taken once whatever happens to its write or to
// the station.
class StationUnitValues : public StationRelease {
  protected:
    void SetUp() override {
        StationRelease::SetUp();
        Make("fw-u", 5, image_, "line.pem",
             {"--unit-field", "serial@0x110:4:u32le", "--unit-field", "mac@0x120:6:mac"});
        const std::string kept = ReadText(Path("fw-u.json"));
        Write("records.jsonl.release", std::vector<uint8_t>(kept.begin(), kept.end()));
    }

    std::unique_ptr<Station> FollowWith(const std::string& serials) {
        return Follow("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), {"line.pub"},
                      {"--unit-value", "serial=range:" + serials, "--unit-value",
                       "mac=range:02:00:5E:10:00:FF-02:00:5E:10:01:FF"});
    }

    // The image of the unit with this serial number and MAC address's last two bytes, as the test
    // makes it.
    std::vector<uint8_t> Expected(uint32_t serial, uint16_t macLow) const {
        std::vector<uint8_t> image = ReadFile(image_);
        for (size_t i = 0; i < 4; ++i) {
            image[0x110 + i] = static_cast<uint8_t>(serial >> (8 * i));
        }
        const uint8_t mac[6] = {0x02,
                                0x00,
                                0x5E,
                                0x10,
                                static_cast<uint8_t>(macLow >> 8),
                                static_cast<uint8_t>(macLow)};
        std::copy(mac, mac + 6, image.begin() + 0x120);
        const uint16_t crc = BitwiseCrc(&image[256], image.size() - 256);
        image[14] = static_cast<uint8_t>(crc);
        image[15] = static_cast<uint8_t>(crc >> 8);
        return image;
    }

    // Board n written on bay1 with flags; what it received.
    std::vector<uint8_t> Board(Station& station, std::vector<std::string> flags = {}) {
        // The simulator keeps what it received in its own folder.
        const std::filesystem::path out =
            dir_ / ("sim" + std::to_string(boards_ + 1)) / "received.bin";
        WriteBoard(station, flags);
        return std::filesystem::exists(out) ? ReadFile(out) : std::vector<uint8_t>{};
    }

    // A board plugged into bay1 that the station leaves unwritten, saying why (times: the how
    // many'th such line); false when it was written or nothing was said.
    bool Unwritten(Station& station, size_t times) {
        const size_t writing = station.Count(Path("bay1") + ": writing");
        SimProcess board(dir_ / ("unwritten" + std::to_string(times)), {"--link", Path("bay1")});
        const bool said = station.WaitFor(Path("bay1") + ": not written", times);
        std::filesystem::remove(Path("bay1"));  // before its simulator ends
        return said && !board.GotClosingCommand() &&
               station.Count(Path("bay1") + ": writing") == writing;
    }

    std::vector<nlohmann::json> Records() const {
        std::vector<nlohmann::json> records;
        for (const std::string& line : Report()) {
            records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }
};

TEST_F(StationUnitValues, EachBoardItsOwnValuesEachValueOnce) {
    const std::string releaseSha =
        nlohmann::json::parse(ReadText(Path("fw-u.json")))["image"]["sha256"];
    auto station = FollowWith("20240001-20240003");
    ASSERT_TRUE(station->WaitForErr("Release fw-u (sequence 5, kept from before)"))
        << station->Err();

    // A write that passes, one that fails, one cut by kill -9 while it writes.
    const std::vector<uint8_t> first = Board(*station);
    EXPECT_EQ(first, Expected(20240001, 0x00FF));
    Board(*station, {"--hangup-after", "1"});
    {
        SimProcess silent(dir_ / "silent", {"--link", Path("bay1"), "--no-ack"});
        ASSERT_TRUE(station->WaitFor(Path("bay1") + ": writing", 3)) << station->Out();
        station->Kill();
        std::filesystem::remove(Path("bay1"));
    }
    std::vector<nlohmann::json> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["values"],
              (nlohmann::json{{"serial", "20240001"}, {"mac", "02:00:5E:10:00:FF"}}));
    EXPECT_EQ(records[0]["sha256"], zorvane::Sha256Hex(first.data(), first.size()).value());
    EXPECT_EQ(records[0]["release"]["sha256"], releaseSha);
    EXPECT_NE(records[0]["sha256"], releaseSha);
    EXPECT_EQ(records[1]["exit"], 5);
    EXPECT_EQ(records[1]["values"]["serial"], "20240002");

    // Restarted with the same range: its three values are spent, the next board is not written.
    station = FollowWith("20240001-20240003");
    ASSERT_TRUE(station->WaitForErr("kept from before")) << station->Err();
    EXPECT_TRUE(Unwritten(*station, 1)) << station->Out();
    EXPECT_TRUE(station->WaitForErr("has run out: no further board is written")) << station->Err();
    EXPECT_NE(station->Out().find("not written: the range of serial"), std::string::npos)
        << station->Out();
    EXPECT_EQ(station->Stop(), 0);

    // Given more: it goes on after the last value taken, the killed write's included.
    station = FollowWith("20240001-20240099");
    ASSERT_TRUE(station->WaitForErr("kept from before")) << station->Err();
    EXPECT_EQ(Board(*station), Expected(20240004, 0x0102));
    EXPECT_EQ(station->Stop(), 0);
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]["values"]["serial"], "20240004");
    EXPECT_EQ(records[2]["values"]["mac"], "02:00:5E:10:01:02");
}

// The label source: each unit's scanned label is its serial, set into its image and recorded as
// both its label and its value.
TEST_F(StationUnitValues, TheScannedLabelIsTheUnitsValue) {
    auto station = Follow("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), {"line.pub"},
                          {"--unit", "scan", "--unit-value", "serial=label", "--unit-value",
                           "mac=range:02:00:5E:10:00:FF-02:00:5E:10:01:FF"});
    ASSERT_TRUE(station->WaitForErr("kept from before")) << station->Err();
    const uint32_t labels[] = {20240777, 31};
    for (const uint32_t label : labels) {
        station->Type(std::to_string(label) + "\n");
        ASSERT_TRUE(station->WaitForErr("Label " + std::to_string(label) + " queued"))
            << station->Err();
        EXPECT_EQ(Board(*station), Expected(label, static_cast<uint16_t>(0x00FF + (label == 31))));
    }
    EXPECT_EQ(station->Stop(), 0);
    const std::vector<nlohmann::json> records = Records();
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["exit"], 0);
        EXPECT_EQ(records[i]["unit"], std::to_string(labels[i]));
        EXPECT_EQ(records[i]["values"]["serial"], records[i]["unit"]);
    }
}

TEST_F(StationUnitValues, AListFileAndAFieldWithoutSource) {
    Write("serials.txt", std::vector<uint8_t>{'7', '\n', '9', '\r', '\n'});
    auto station = Follow("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), {"line.pub"},
                          {"--unit-value", "serial=list:" + Path("serials.txt"), "--unit-value",
                           "mac=range:02:00:5E:10:00:FF-02:00:5E:10:01:FF"});
    ASSERT_TRUE(station->WaitForErr("kept from before")) << station->Err();
    EXPECT_EQ(Board(*station), Expected(7, 0x00FF));
    EXPECT_EQ(Board(*station), Expected(9, 0x0100));
    EXPECT_TRUE(Unwritten(*station, 1)) << station->Out();
    EXPECT_TRUE(station->WaitForErr("the list of serial")) << station->Err();
    EXPECT_EQ(station->Stop(), 0);

    // No source for mac: the release is refused, nothing is written.
    station = Follow("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), {"line.pub"},
                     {"--unit-value", "serial=range:1-9"});
    EXPECT_TRUE(
        station->WaitForErr("is refused (fields): the station has no source for its unit "
                            "field mac@0x120:6:mac"))
        << station->Err();
    {
        SimProcess board(dir_ / "waiting", {"--link", Path("bay1")});
        ASSERT_TRUE(station->WaitFor(Path("bay1") + ": board found")) << station->Out();
        std::this_thread::sleep_for(1s);  // well past the settle time
        std::filesystem::remove(Path("bay1"));
        EXPECT_FALSE(board.GotClosingCommand());
    }
    EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 0u) << station->Out();

    // A second station on the same report, on a bay of its own: refused before it takes a value.
    const CliResult second =
        RunProgram(dir_ / "second",
                   {"/usr/bin/timeout", "20", BinDir() + "/zorvane-cli", "station", "--port",
                    Path("bay2"), "--report", Path("records.jsonl"), "-q", "--mqtt",
                    "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "--release", TOPIC,
                    "--release-key", Path("line.pub"), "--unit-value", "serial=range:1-9"});
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("records.jsonl.values is in use by another station"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(station->Stop(), 0);
}

TEST_F(StationRelease, UnusableOptionsAreUsageErrors) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {"an image and a release",
         {image_, "--release", TOPIC, "--mqtt", "mqtt://127.0.0.1:1"},
         "--release"},
        {"neither", {"--mqtt", "mqtt://127.0.0.1:1"}, "Give the image FILE, or --release TOPIC"},
        {"no broker", {"--release", TOPIC, "--release-key", Path("line.pub")}, "--mqtt"},
        {"no key", {"--release", TOPIC, "--mqtt", "mqtt://127.0.0.1:1"}, "--release-key"},
        {"a private key",
         {"--release", TOPIC, "--mqtt", "mqtt://127.0.0.1:1", "--release-key", Path("line.pem")},
         "private key"},
        {"a wildcard",
         {"--release", "plant/+/release", "--mqtt", "mqtt://127.0.0.1:1", "--release-key",
          Path("line.pub")},
         "without wildcards"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {
            "/usr/bin/timeout", "20",       BinDir() + "/zorvane-cli", "station", "--port",
            Path("bay1"),       "--report", Path("records.jsonl"),     "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = RunProgram(dir_ / "usage", args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(Path("records.jsonl.release")));
    }
}

// As on a stock Debian or Windows install, localhost is ::1 before 127.0.0.1 there, and the
// broker listens on 127.0.0.1 alone: the station must try the second address, over TLS too, and
// say which it tried when none answers.
TEST_F(Mqtt, ANameWhoseFirstAddressDoesNotAnswerStillConnects) {
    if (const std::string problem = PrivateHostsProblem(dir_); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const std::vector<std::string> wrapper =
        WithPrivateHosts(dir_, "::1 localhost nobroker\n127.0.0.1 localhost nobroker\n");
    std::vector<std::string> getent = wrapper;
    getent.insert(getent.end(), {"/usr/bin/getent", "ahosts", "localhost"});
    const CliResult order = RunProgram(dir_ / "getent", getent);
    ASSERT_EQ(order.out.rfind("::1 ", 0), 0u) << order.out << order.err;

    ASSERT_TRUE(MakeTestCa(dir_));
    const uint16_t tlsPort = FreeLoopbackPort();
    auto broker =
        Broker("listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + Path("ca.pem") +
               "\ncertfile " + Path("local.pem") + "\nkeyfile " + Path("local.key") + "\n");
    const std::string port = std::to_string(broker->Port());
    const struct {
        std::string url;
        std::vector<std::string> options;
    } cases[] = {
        {"mqtt://localhost:" + port, {"--mqtt-user", "st1"}},
        {"mqtts://localhost:" + std::to_string(tlsPort),
         {"--mqtt-user", "st1", "--mqtt-ca", Path("ca.pem")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto station = Start(c.url, c.options, wrapper);
        ASSERT_TRUE(station->WaitForErr("MQTT: connected")) << station->Err();
        EXPECT_TRUE(Eventually([&] {
            return Retained(dir_, broker->Port(), "plant/st1/status").find("\"online\":true") !=
                   std::string::npos;
        }));
        EXPECT_EQ(station->Stop(), 0);
    }
    const uint16_t closed = FreeLoopbackPort();
    auto station =
        Start("mqtt://nobroker:" + std::to_string(closed), {"--mqtt-user", "st1"}, wrapper);
    const std::string tried = "no address of nobroker answered (::1: ";
    ASSERT_TRUE(station->WaitForErr(tried)) << station->Err();
    EXPECT_NE(station->Err().find("; 127.0.0.1: "), std::string::npos) << station->Err();
    EXPECT_EQ(station->Stop(), 0);
}
