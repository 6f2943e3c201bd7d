// The production station: bays on links that zorvane-sim makes (a board plugged) and removes when
// it ends (pulled), the real zorvane-cli station writing them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "board/http_client.h"
#include "integration/service_unit.h"
#include "integration/sim_process.h"
#include "support/images.h"
#include "support/loopback.h"
#include "support/station_process.h"
#include "support/test_files.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<nlohmann::json> Records(const std::string& path) {
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

// A process's state letter and its parent, from /proc; nullopt once it is gone.
std::optional<std::pair<char, pid_t>> ProcessStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text) || text.rfind(')') == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return std::make_pair(state, parent);
}

// The writer process that parent runs for port, once there is one; -1 after wait.
pid_t WriterOf(pid_t parent, const std::string& port, std::chrono::milliseconds wait = 15s) {
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const pid_t pid = std::stoi(name);
            const auto stat = ProcessStat(pid);
            // Read through the stream, which takes a process that ends meanwhile as a failed read.
            std::ifstream in(entry.path() / "cmdline");
            std::string cmdline;
            std::getline(in, cmdline);
            if (stat && stat->second == parent &&
                cmdline.find(std::string(1, '\0') + port + '\0') != std::string::npos) {
                return pid;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Whether pid has ended within wait: no such process, or one that only waits to be reaped.
bool Ended(pid_t pid, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
        const auto stat = ProcessStat(pid);
        if (!stat || stat->first == 'Z' || stat->first == 'X') {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// The temporary folder that process pid made for its image's copies, or an empty path.
std::filesystem::path FolderOf(const std::filesystem::path& temp, pid_t pid) {
    const std::string start = "zorvane-" + std::to_string(pid) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(temp)) {
        if (entry.path().filename().string().rfind(start, 0) == 0) {
            return entry.path();
        }
    }
    return {};
}

std::string Digest(const std::string& path) {
    return nlohmann::json::parse(
        RunCli(std::filesystem::path(path).parent_path() / "check", {"check", "--json", path})
            .out)["sha256"];
}

// The port of the board a station with --web 0 serves, once it says it; 0 after 15 s.
uint16_t BoardPort(const StationProcess& station) {
    const auto until = Clock::now() + 15s;
    while (Clock::now() < until) {
        const std::string err = station.Err();
        const std::string board = "Board: http://127.0.0.1:";
        if (const size_t at = err.find(board);
            at != std::string::npos && err.find('\n', at) != err.npos) {
            return static_cast<uint16_t>(std::stoi(err.substr(at + board.size())));
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

// The board's state once it satisfies done, within 15 s; the last one read otherwise. (Each check
// gets a copy: a key that is missing is then null, not a failed assertion.)
nlohmann::json BoardStateWhen(uint16_t port,
                              const std::function<bool(const nlohmann::json&)>& done) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    nlohmann::json state;
    for (const auto end = Clock::now() + 15s; Clock::now() < end;) {
        const auto answer =
            board_test::Exchange(port, board_test::Request("GET", "/api/state", host));
        if (answer && answer->status == 200) {
            state = nlohmann::json::parse(answer->body);
            if (done(state)) {
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return state;
}

// A barcode scanner on a serial port: a fresh pseudo-terminal, and link (as /dev/serial/by-id
// has one) made to name its device. Unplugged, the link goes first: left to a closed
// pseudo-terminal, it would come back to life when another test gets the same number.
class ScannerPty {
  public:
    explicit ScannerPty(const std::string& link) : link_(link) {
        char name[256];
        int device = -1;
        if (openpty(&controller_, &device, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty");
        }
        close(device);  // the station opens it by the link
        const std::string made = link + ".new";
        std::filesystem::remove(made);
        std::filesystem::create_symlink(name, made);
        std::filesystem::rename(made, link);
    }
    ~ScannerPty() { Unplug(); }

    // What the scanner sends for a scan: the label and its line end.
    void Send(const std::string& text) {
        ASSERT_EQ(write(controller_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Unplug() {
        if (controller_ >= 0) {
            std::filesystem::remove(link_);
            close(controller_);
            controller_ = -1;
        }
    }

  private:
    std::string link_;
    int controller_ = -1;
};

}  // namespace

class Station : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        image_ = Write("fw.bin", FirmwareImage(Pattern(2500, 7)));
        original_ = ReadFile(image_);
        // The stations' bay locks in this test's own folder, beside any other test's stations.
        setenv("ZORVANE_LOCK_DIR", dir_.c_str(), 1);
    }

    // A board plugged into bay: a simulator whose link is the bay's port.
    std::unique_ptr<SimProcess> Plug(const std::string& bay, std::vector<std::string> flags = {}) {
        flags.insert(flags.begin(), {"--link", Path(bay)});
        return std::make_unique<SimProcess>(dir_ / ("sim-" + bay + std::to_string(++sims_)), flags);
    }

    std::unique_ptr<StationProcess> Start(std::vector<std::string> args,
                                          const std::string& settle = "200") {
        args.insert(args.begin(), image_);
        args.insert(args.end(), {"--settle", settle, "--report", Path("records.jsonl")});
        return std::make_unique<StationProcess>(dir_, args);
    }

    std::string image_;
    std::vector<uint8_t> original_;
    int sims_ = 0;
};

TEST_F(Station, ABoardLeftInPlaceIsWrittenOnceAndAgainWhenReplugged) {
    auto station = Start({"--port", Path("bay1")});
    auto board = Plug("bay1");  // stays until the test pulls it
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": writing"));
    EXPECT_EQ(board->Received(), original_);
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(board->CountEvents("end"), 1u) << "written again while it stayed on the fixture";
    EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 1u) << station->Out();

    board.reset();  // pulled
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed"));
    auto next = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": writing", 2));
    EXPECT_EQ(next->Received(), original_);
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed", 2));  // --once: pulled when done

    station->Interrupt();
    EXPECT_EQ(station->Wait(), 0);
    const auto records = Records(Path("records.jsonl"));
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record["status"], "Updating firmware...Done");
        EXPECT_EQ(record["exit"], 0);
        EXPECT_EQ(record["port"], Path("bay1"));
        EXPECT_EQ(record["image"], image_);
        EXPECT_EQ(record["sha256"], Digest(image_));
    }
    EXPECT_NE(station->Out().find("passed 2, failed 0"), std::string::npos) << station->Out();
}

// A site's job moves the report away between two boards (log rotation): the second record starts
// a new file at the path, and the moved file keeps the first.
TEST_F(Station, AReportMovedAwayIsStartedAnew) {
    const std::string report = Path("records.jsonl"), moved = Path("records.jsonl.1");
    auto station = Start({"--port", Path("bay1")});
    auto first = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed")) << station->Out();
    // Gone for good before the next board: the simulator closes its terminal before it removes
    // its link, and a next one given the same terminal would have its new link taken away.
    first.reset();
    std::filesystem::rename(report, moved);
    auto second = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed", 2)) << station->Out();
    station->Interrupt();
    EXPECT_EQ(station->Wait(), 0) << station->Err();
    for (const std::string& file : {moved, report}) {
        SCOPED_TRACE(file);
        const auto records = Records(file);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["status"], "Updating firmware...Done");
        EXPECT_EQ(records[0]["port"], Path("bay1"));
    }
}

// A record that cannot be appended stops the station, and stderr keeps it whole for the operator.
TEST_F(Station, ARecordThatCannotBeAppendedStopsTheStation) {
    StationProcess station(
        dir_, {image_, "--port", Path("bay1"), "--settle", "200", "--report", "/dev/full"});
    auto board = Plug("bay1", {"--once"});
    EXPECT_EQ(station.Wait(), 3) << station.Err();
    const std::string message = "The record of " + Path("bay1") +
                                " did not go whole into the report file /dev/full: No space left "
                                "on device. The station stops once the writes in progress end.\n";
    const std::string err = station.Err();
    const size_t at = err.find(message);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string rest = err.substr(at + message.size());
    const nlohmann::json record =
        nlohmann::json::parse(rest.substr(0, rest.find('\n')), nullptr, false);
    ASSERT_TRUE(record.is_object()) << err;
    EXPECT_EQ(record["port"], Path("bay1"));
    EXPECT_EQ(record["status"], "Updating firmware...Done");
    EXPECT_EQ(board->Received(), original_);
}

TEST_F(Station, FourBaysPluggedAtStaggeredTimesAreEachWrittenOnce) {
    std::vector<std::string> args;
    for (int i = 1; i <= 4; ++i) {
        args.insert(args.end(), {"--port", Path("bay" + std::to_string(i))});
    }
    auto station = Start(args);
    std::vector<std::unique_ptr<SimProcess>> boards;
    for (int i = 1; i <= 4; ++i) {
        boards.push_back(Plug("bay" + std::to_string(i)));
        std::this_thread::sleep_for(300ms);
    }
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(station->WaitFor(Path("bay" + std::to_string(i)) + ": writing"));
        EXPECT_EQ(boards[static_cast<size_t>(i) - 1]->Received(), original_);
    }
    std::this_thread::sleep_for(1s);
    station->Interrupt();
    EXPECT_EQ(station->Wait(), 0);
    EXPECT_EQ(Records(Path("records.jsonl")).size(), 4u);
    for (auto& board : boards) {
        EXPECT_EQ(board->CountEvents("end"), 1u);
    }
}

TEST_F(Station, ASilentControllerFailsAndWaitsForRemoval) {
    auto station = Start({"--port", Path("bay1")});
    auto board = Plug("bay1", {"--no-ack"});
    const std::string failed = Path("bay1") +
                               ": failed: Updating firmware...Error: No reply from the controller "
                               "on " +
                               Path("bay1") + " within 2000 ms after block 0 was sent.";
    ASSERT_TRUE(station->WaitFor(failed)) << station->Out();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 1u) << "retried a board left in place";
    board.reset();
    EXPECT_TRUE(station->WaitFor(Path("bay1") + ": removed"));
    station->Interrupt();
    EXPECT_EQ(station->Wait(), 0);
    const auto records = Records(Path("records.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "Updating firmware...Error");
    EXPECT_EQ(records[0]["exit"], 5);
    EXPECT_EQ(records[0]["acknowledged"], 0);
}

TEST_F(Station, AnImageChangedOnDiskNeverReachesABoard) {
    auto station = Start({"--port", Path("bay1")});
    auto first = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed"));
    const std::string digest = Digest(image_);
    Write("fw.bin", FirmwareImage(Pattern(900, 99)));  // a valid image, another one
    EXPECT_TRUE(station->WaitForErr(image_ + " has changed on disk")) << station->Err();
    auto second = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed", 2));
    EXPECT_EQ(second->Received(), original_);
    std::filesystem::remove(image_);
    std::this_thread::sleep_for(1500ms);
    auto third = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed", 3));
    EXPECT_EQ(third->Received(), original_);
    station->Interrupt();
    EXPECT_EQ(station->Wait(), 0);
    // Said once, however often it is noticed.
    const std::string err = station->Err();
    EXPECT_EQ(err.find("has changed on disk"), err.rfind("has changed on disk")) << err;
    for (const auto& record : Records(Path("records.jsonl"))) {
        EXPECT_EQ(record["sha256"], digest);
    }
}

TEST_F(Station, StopRequestsFinishOrCutTheWritesInProgress) {
    // A paced line makes the write long enough (about 2 s for 40 blocks) to stop in its middle.
    image_ = Write("big.bin", FirmwareImage(Pattern(40 * 256 - 256, 3)));
    struct Case {
        const char* name;
        int interrupts;
        int exitCode;
        const char* status;
    } cases[] = {
        {"first Ctrl-C: the write finishes", 1, 0, "Updating firmware...Done"},
        {"second Ctrl-C: the write is cut", 2, 5, "Updating firmware...Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("records.jsonl"));
        auto station = Start({"--port", Path("bay1")});
        auto board = Plug("bay1", {"--pace", "38400"});
        // In the middle of the write: some blocks have come, most are still to come.
        const auto until = Clock::now() + 15s;
        while (board->CountEvents("frame") < 3 && Clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(board->CountEvents("frame"), 3u);
        station->Interrupt();
        if (c.interrupts == 2) {
            // Once the first is taken: two signals that arrive together count as one.
            ASSERT_TRUE(station->WaitForErr("Stopping (asked to stop)")) << station->Err();
            station->Interrupt();
        }
        EXPECT_EQ(station->Wait(), c.exitCode) << station->Out();
        const auto records = Records(Path("records.jsonl"));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["status"], c.status);
        EXPECT_EQ(records[0]["exit"], c.exitCode);
        EXPECT_EQ(board->GotClosingCommand(), c.exitCode == 0);
    }
}

TEST_F(Station, StopsByItselfOnceCountBoardsHavePassed) {
    auto station = Start({"--port", Path("bay1"), "--count", "2"});
    for (int i = 0; i < 2; ++i) {
        auto board = Plug("bay1", {"--once"});
        ASSERT_TRUE(station->WaitFor(Path("bay1") + ": passed in", static_cast<size_t>(i) + 1));
        board->Received();
    }
    EXPECT_EQ(station->Wait(10s), 0) << station->Out();
    EXPECT_EQ(Records(Path("records.jsonl")).size(), 2u);
    EXPECT_NE(station->Err().find("Stopping (2 boards have passed): the writes in progress finish, "
                                  "new boards are not written.\n"),
              std::string::npos)
        << station->Err();
}

TEST_F(Station, EnterWritesEveryBayThatIsThereAndNothingBetween) {
    auto station = Start({"--port", Path("bay1"), "--port", Path("bay2"), "--port", Path("bay3"),
                          "--start", "enter"});
    auto one = Plug("bay1");
    auto two = Plug("bay2");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 0u) << "written before Enter";
    station->Enter();
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": passed in", 1));
    ASSERT_TRUE(station->WaitFor(Path("bay2") + ": passed in", 1));
    EXPECT_TRUE(station->WaitFor(Path("bay3") + ": no such port, not written"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(one->CountEvents("end"), 1u);
    station->Enter();
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": passed in", 2));
    ASSERT_TRUE(station->WaitFor(Path("bay2") + ": passed in", 2));
    station->CloseInput();  // the end of input stops the station as Ctrl-C does
    EXPECT_EQ(station->Wait(), 0);
    EXPECT_EQ(one->CountEvents("end"), 2u);
    EXPECT_EQ(two->CountEvents("end"), 2u);
    EXPECT_EQ(Records(Path("records.jsonl")).size(), 4u);
}

TEST_F(Station, ABusyPortShowsItsHolderAndIsNotRetried) {
    auto station = Start({"--port", Path("bay1")});
    auto board = Plug("bay1");
    const int holder = open(board->device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // The simulator holds its own end of the terminal too; holders come in the system's order of
    // processes, which a wrapped process number changes, so this one is looked for anywhere.
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": failed: Cannot open COM port: " + Path("bay1") +
                                 " is busy: another program holds it open."))
        << station->Out();
    EXPECT_NE(station->Out().find("held by process " + std::to_string(getpid()) + " ("),
              std::string::npos)
        << station->Out();
    std::this_thread::sleep_for(2s);  // time enough for a retry to show
    EXPECT_EQ(station->Count(Path("bay1") + ": writing"), 1u);
    EXPECT_EQ(board->CountEvents("frame"), 0u);
    close(holder);
    station->Interrupt();
    EXPECT_EQ(station->Wait(), 0);
    const auto records = Records(Path("records.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "Cannot open COM port");
    EXPECT_EQ(records[0]["exit"], 4);
}

TEST_F(Station, RefusesToStartWithoutTheImageItWasGiven) {
    const std::string digest = Digest(image_);
    const std::string other(64, 'a');
    // A port that another program serves.
    uint16_t port = 0;
    const int taken = ListenOnLoopback(port);
    ASSERT_GE(taken, 0);
    const std::string takenPort = std::to_string(port);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {"invalid image", {Write("bad.bin", {1, 2, 3})}, 2, "Invalid flash file\n"},
        {"missing file", {Path("none.bin")}, 3, Path("none.bin") + " was not found.\n"},
        {"not the released image",
         {image_, "--sha256", other},
         2,
         image_ + " is not the released image: its SHA-256 is " + digest +
             ", the released image's is " + other + ".\n"},
        {"one port, two bays",
         {image_, "--port", Path("bay1")},
         1,
         "Each --port is one bay: " + Path("bay1") + " is named twice.\n"},
        {"a network port cannot be plugged",
         {image_, "--port", "socket://127.0.0.1:9"},
         1,
         "A network port cannot be seen being plugged: use --start enter for "
         "socket://127.0.0.1:9.\n"},
        {"a board on a name",
         {image_, "--web", "plc-gw:8080"},
         1,
         "--web plc-gw:8080: 'plc-gw' is not an IPv4 address (a name is not served); expected "
         "PORT, IPv4:PORT or [IPv6]:PORT.\n"},
        // With --count 1, a station that took it would end after the plugged board, not run on.
        {"a board on no address",
         {image_, "--web", "", "--count", "1"},
         1,
         "--web is empty; expected PORT, IPv4:PORT or [IPv6]:PORT.\n"},
        {"a board on a port in use",
         {image_, "--web", takenPort},
         1,
         "Cannot serve the board on 127.0.0.1:" + takenPort +
             ": Address already in use. Is another program serving that port, and is the "
             "address one of this machine's?\n"},
    };
    auto board = Plug("bay1", {"--once"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"station"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--port", Path("bay1")});
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(board->CountEvents("frame"), 0u);
    close(taken);
    // The released digest in capitals, as Get-FileHash prints it, is the same digest.
    std::string upper = digest;
    for (char& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto station = Start({"--port", Path("bay1"), "--sha256", upper, "--count", "1"});
    EXPECT_EQ(station->Wait(), 0) << station->Err();
    EXPECT_EQ(board->Received(), original_);
}

TEST_F(Station, WriteTooRefusesAnImageThatIsNotTheReleasedOne) {
    const std::string digest = Digest(image_);
    const std::string other(64, 'b');
    auto one = Plug("bay1");
    auto two = Plug("bay2");
    const std::vector<std::vector<std::string>> portSets = {
        {"--port", Path("bay1")}, {"--port", Path("bay1"), "--port", Path("bay2")}};
    for (const auto& ports : portSets) {
        SCOPED_TRACE(ports.size() / 2);
        std::vector<std::string> args = {"write", "--sha256", other, "--report",
                                         Path("write.jsonl")};
        args.insert(args.end(), ports.begin(), ports.end());
        args.push_back(image_);
        std::filesystem::remove(Path("write.jsonl"));
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, 2);
        const std::string why = image_ + " is not the released image: its SHA-256 is " + digest +
                                ", the released image's is " + other + ".";
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        const auto records = Records(Path("write.jsonl"));
        ASSERT_EQ(records.size(), ports.size() / 2);
        EXPECT_EQ(records[0]["status"], why);
        EXPECT_EQ(records[0]["exit"], 2);
    }
    EXPECT_EQ(one->CountEvents("frame"), 0u);
    EXPECT_EQ(two->CountEvents("frame"), 0u);
    const CliResult ok =
        RunCli(dir_ / "cli", {"write", "--sha256", digest, "--port", Path("bay1"), image_});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(one->Received(), original_);
}

TEST_F(Station, ABayIsNamedByTheTextBeforeTheFirstEqualsSignWhenItHoldsNoSlash) {
    auto board = Plug("bay1");
    struct Refused {
        const char* name;
        std::vector<std::string> ports;
        std::string err;
    } refused[] = {
        {"an empty name",
         {"=" + Path("bay1")},
         "--port =" + Path("bay1") +
             ": the bay's name is empty; give NAME=PORT, or the port alone.\n"},
        {"a name without a port", {"A1="}, "--port A1=: the bay A1 has no port.\n"},
        {"one name, two bays",
         {"A1=" + Path("bay1"), "A1=" + Path("bay2")},
         "Each bay has a name of its own: A1 is given twice.\n"},
        {"a name that is another bay's port",
         {"bay9", "bay9=" + Path("bay2")},
         "Each bay has a name of its own: bay9 is given twice.\n"},
        {"two spellings of one port: a dot",
         {dir_.string() + "/./bay1", "A1=" + Path("bay1")},
         "Each --port is one bay: " + dir_.string() + "/./bay1 and " + Path("bay1") +
             " are the same port.\n"},
        {"two spellings of one port: separators and ..",
         {Path("bay1"), dir_.string() + "//sub/../bay1"},
         "Each --port is one bay: " + Path("bay1") + " and " + dir_.string() +
             "//sub/../bay1 are the same port.\n"},
        {"a link and its device",
         {"A1=" + Path("bay1"), "A2=" + board->device},
         "Each --port is one bay: " + Path("bay1") + " and " + board->device +
             " are the same port.\n"},
        {"a named network port is still one",
         {"A1=socket://127.0.0.1:9"},
         "A network port cannot be seen being plugged: use --start enter for "
         "socket://127.0.0.1:9.\n"},
    };
    int n = 0;
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {image_, "--settle", "0"};
        for (const std::string& port : c.ports) {
            args.insert(args.end(), {"--port", port});
        }
        const auto folder = dir_ / ("refused" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        StationProcess station(folder, args);
        EXPECT_EQ(station.Wait(10s), 1);
        EXPECT_EQ(station.Err(), c.err);
    }
    EXPECT_EQ(board->CountEvents("frame"), 0u);
    board.reset();

    struct Accepted {
        std::string port;  // as given
        std::string link;  // the board's port
        std::string bay;   // as the event lines and the record name the bay
    } accepted[] = {
        {"A1=" + Path("bay1"), "bay1", "A1"},
        {Path("b=2"), "b=2", Path("b=2")},  // a path with '=' in it names itself
        {Path("bay3"), "bay3", Path("bay3")},
    };
    std::vector<std::string> args = {"--count", "3"};
    for (const Accepted& c : accepted) {
        args.insert(args.end(), {"--port", c.port});
    }
    auto station = Start(args);
    std::vector<std::unique_ptr<SimProcess>> boards;
    for (const Accepted& c : accepted) {
        boards.push_back(Plug(c.link, {"--once"}));
    }
    EXPECT_EQ(station->Wait(), 0) << station->Out() << station->Err();
    const auto records = Records(Path("records.jsonl"));
    ASSERT_EQ(records.size(), 3u);
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(station->Count(c.bay + ": passed in"), 1u) << station->Out();
        size_t found = 0;
        for (const auto& record : records) {
            if (record["port"] == Path(c.link)) {
                ++found;
                EXPECT_EQ(record["bay"], c.bay);
            }
        }
        EXPECT_EQ(found, 1u);
    }
}

TEST_F(Station, ASecondStationOnABayDoesNotStartAndItsBoardIsWrittenOnce) {
    auto first = Start({"--port", Path("bay1")});
    auto board = Plug("bay1");  // stays on the fixture
    ASSERT_TRUE(first->WaitFor(Path("bay1") + ": passed in"));
    // Another settle time, another spelling: a second station would write the board again.
    const std::string again = dir_.string() + "//bay1";
    const CliResult second = RunCli(
        dir_ / "second", {"station", image_, "--port", again, "--settle", "0", "--count", "1"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, again + " is in use by another station (process " +
                              std::to_string(first->Pid()) + ").\n");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(board->CountEvents("end"), 1u);

    // A killed station's lock goes with it: the next station takes the bay.
    first.reset();
    const CliResult third = RunCli(dir_ / "third", {"station", image_, "--port", Path("bay1"),
                                                    "--settle", "0", "--count", "1"});
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(board->CountEvents("end"), 2u);
}

// The bays' ports are links to the simulators' terminals, as /dev/serial/by-path links are to
// ttyUSB devices: a link and its device are one bay to the locks, whichever station names which,
// and however late the device appears.
TEST_F(Station, ALinkAndItsDeviceAreOneBayToTwoStations) {
    const auto refusal = [](const std::string& port, pid_t holder) {
        return port + " is in use by another station (process " + std::to_string(holder) + ").\n";
    };
    // Started on the link while nothing is plugged; a station on the tty after the plug.
    auto first = Start({"--port", Path("bay1")});
    auto board = Plug("bay1");  // stays on the fixture
    ASSERT_TRUE(first->WaitFor(Path("bay1") + ": passed in")) << first->Out();
    CliResult second = RunCli(dir_ / "second", {"station", image_, "--port", board->device,
                                                "--settle", "0", "--count", "1"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, refusal(board->device, first->Pid()));
    // And the other way round.
    first.reset();
    first = Start({"--port", board->device});
    ASSERT_TRUE(first->WaitFor(board->device + ": passed in")) << first->Out();
    second = RunCli(dir_ / "third",
                    {"station", image_, "--port", Path("bay1"), "--settle", "0", "--count", "1"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, refusal(Path("bay1"), first->Pid()));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(board->CountEvents("end"), 2u) << "one write for each station that took the bay";
    first.reset();

    // Two stations on two links while nothing is plugged, then both links lead to one board: one
    // station writes it, the other says which station holds it.
    auto one = Start({"--port", Path("bay2")});
    std::filesystem::create_directories(dir_ / "other");
    // A copy of the image of its own: a station reads its image unshared, so two stations that
    // start at the same moment on one file may find it held.
    const std::string otherImage = Path("other/fw.bin");
    std::filesystem::copy_file(image_, otherImage);
    auto other = std::make_unique<StationProcess>(
        dir_ / "other", std::vector<std::string>{otherImage, "--port", Path("bay3"), "--settle",
                                                 "200", "--report", Path("other.jsonl")});
    // Both hold their bays' names (the lock files in this test's folder name them) before the
    // board appears.
    const auto locked = [&](const std::string& bay) {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("zorvane-", 0) == 0 && name.find(bay + ".lock") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    for (const auto until = Clock::now() + 15s;
         !(locked("bay2") && locked("bay3")) && Clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(locked("bay2") && locked("bay3")) << one->Err() << other->Err();
    auto shared = Plug("bay2");
    std::filesystem::create_symlink(shared->device, Path("bay3"));
    StationProcess* writer = nullptr;
    for (const auto until = Clock::now() + 15s; !writer && Clock::now() < until;) {
        writer = one->Count(Path("bay2") + ": passed in")     ? one.get()
                 : other->Count(Path("bay3") + ": passed in") ? other.get()
                                                              : nullptr;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(writer, nullptr) << one->Out() << other->Out();
    StationProcess* refused = writer == one.get() ? other.get() : one.get();
    const std::string refusedPort = Path(writer == one.get() ? "bay3" : "bay2");
    const std::string said = refusedPort + ": not written: " + refusal(refusedPort, writer->Pid());
    EXPECT_TRUE(refused->WaitFor(said.substr(0, said.size() - 1))) << refused->Out();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(shared->CountEvents("end"), 1u) << one->Out() << other->Out();
    EXPECT_EQ(refused->Count(refusedPort + ": writing"), 0u) << refused->Out();
    std::filesystem::remove(Path("bay3"));
}

TEST_F(Station, TheBoardShowsABoardSettlingAndTheStationStopping) {
    // The settle time and the write (a paced line, about 4 s for 60 blocks) are long enough for the
    // board's state to be read in each, however slowly the test's requests are answered.
    image_ = Write("big.bin", FirmwareImage(Pattern(60 * 256 - 256, 3)));
    auto station = Start({"--port", "A1=" + Path("bay1"), "--web", "0"}, "3000");
    const uint16_t port = BoardPort(*station);
    ASSERT_NE(port, 0) << station->Err();
    const auto stateWhen = [&](const std::function<bool(const nlohmann::json&)>& done) {
        return BoardStateWhen(port, done);
    };
    auto state = stateWhen([](nlohmann::json s) { return s["bays"][0]["state"] == "waiting"; });
    EXPECT_EQ(state["stopping"], false);
    EXPECT_EQ(state["bays"][0]["bay"], "A1");
    EXPECT_EQ(state["bays"][0]["port"], Path("bay1"));

    auto board = Plug("bay1", {"--pace", "38400"});
    state = stateWhen([](nlohmann::json s) { return s["bays"][0]["state"] != "waiting"; });
    EXPECT_EQ(state["bays"][0]["state"], "settling") << state;
    EXPECT_EQ(station->Count("A1: board found"), 1u) << station->Out();
    state = stateWhen([](nlohmann::json s) { return s["bays"][0]["state"] == "writing"; });
    EXPECT_EQ(state["stopping"], false);

    station->Interrupt();
    state = stateWhen([](nlohmann::json s) { return s["stopping"] == true; });
    EXPECT_EQ(state["stopping"], true);
    EXPECT_EQ(state["bays"][0]["state"], "writing") << "stopping is said while the write runs";
    EXPECT_NE(station->Err().find("Stopping (asked to stop): the writes in progress finish, new "
                                  "boards are not written.\n"),
              std::string::npos)
        << station->Err();
    EXPECT_EQ(station->Wait(), 0);
    EXPECT_TRUE(board->GotClosingCommand());
}

TEST_F(Station, AnImagePathThatBlocksHoldsUpNoBoardAndNoStop) {
    auto station = Start({"--port", Path("bay1")});
    auto first = Plug("bay1", {"--once"});  // the station has loaded its image
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": removed")) << station->Out();
    // A FIFO with no writer blocks whoever opens it, as a hung network share does.
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::rename(fifo, image_);
    // Looked at once at least.
    ASSERT_TRUE(station->WaitForErr(image_ + " has changed on disk")) << station->Err();
    auto board = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": passed in", 2)) << station->Out();
    EXPECT_EQ(board->Received(), original_);
    station->Interrupt();
    EXPECT_EQ(station->Wait(10s), 0) << "Ctrl-C did not stop the station";
    const auto records = Records(Path("records.jsonl"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["status"], "Updating firmware...Done");
    EXPECT_NE(station->Err().find(image_ + " has changed on disk"), std::string::npos)
        << station->Err();
}

// An image held for a moment at start (another station reading the same file as it starts) is
// waited for, not a station that fails to start.
TEST_F(Station, AnImageHeldForAMomentAtStartIsWaitedFor) {
    const int held = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    auto station = Start({"--port", Path("bay1")});
    std::this_thread::sleep_for(500ms);  // the station is at its image by then
    close(held);
    auto board = Plug("bay1", {"--once"});
    ASSERT_TRUE(station->WaitFor(Path("bay1") + ": passed in")) << station->Out() << station->Err();
    EXPECT_EQ(board->Received(), original_);
    station->Interrupt();
    EXPECT_EQ(station->Wait(10s), 0);
}

// A station killed outright (SIGKILL, the OOM killer) takes its writers with it, and the folder of
// image copies it left is removed by the next start, while a live station's stays.
TEST_F(Station, AKilledStationsWritersEndAndItsFolderGoesAtTheNextStart) {
    image_ = Write("big.bin", FirmwareImage(Pattern(40 * 256 - 256, 3)));
    const std::filesystem::path temp = dir_ / "temp";
    std::filesystem::create_directories(temp);
    // The stations' folders go here; unset on every way out of the test.
    setenv("TMPDIR", temp.c_str(), 1);
    const std::unique_ptr<const char, int (*)(const char*)> unset("TMPDIR", unsetenv);
    auto station = [&](const std::string& name, const std::string& bay) {
        std::filesystem::create_directories(dir_ / name);
        return std::make_unique<StationProcess>(
            dir_ / name, std::vector<std::string>{image_, "--port", Path(bay), "--settle", "200",
                                                  "--report", Path(name + ".jsonl")});
    };
    auto live = station("live", "bay2");
    auto killed = station("killed", "bay1");
    auto board = Plug("bay1", {"--pace", "38400"});
    const pid_t writer = WriterOf(killed->Pid(), Path("bay1"));
    ASSERT_GT(writer, 0) << "no writer started";
    const std::filesystem::path liveFolder = FolderOf(temp, live->Pid());
    const std::filesystem::path killedFolder = FolderOf(temp, killed->Pid());
    ASSERT_FALSE(liveFolder.empty());
    ASSERT_FALSE(killedFolder.empty());

    killed->Kill();
    EXPECT_TRUE(Ended(writer, 10s)) << "the writer outlived its station";
    EXPECT_TRUE(std::filesystem::exists(killedFolder));

    auto next = station("next", "bay3");
    const auto until = Clock::now() + 15s;
    while (FolderOf(temp, next->Pid()).empty() && Clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(FolderOf(temp, next->Pid()).empty()) << "the next station did not start";
    EXPECT_FALSE(std::filesystem::exists(killedFolder)) << "left behind";
    EXPECT_TRUE(std::filesystem::exists(liveFolder)) << "a live station's folder was removed";
    // (next may not catch Ctrl-C yet: it is only just past its start, and is killed at the end.)
    live->Interrupt();
    EXPECT_EQ(live->Wait(), 0);
}

// A writer killed mid-write is a failed write, by the image's kind, with exit 5, and the console
// says what ended it: the station and the several-ports write alike.
TEST_F(Station, AWriterKilledMidWriteIsAFailedWrite) {
    const std::string firmware = Write("big.bin", FirmwareImage(Pattern(40 * 256 - 256, 3)));
    const std::string program = Write("big.prg", ProgramImage(Pattern(40 * 256 - 256, 5)));
    const std::string why = "the writer process was ended by signal 9 (SIGKILL)";
    const std::string records = Path("killed.jsonl");
    struct Case {
        const char* name;
        std::string command;
        std::vector<std::string> args;
        std::string status;
        std::string line;  // on the console
        int exitCode;      // of the station or the write
    } cases[] = {
        {"station",
         "station",
         {firmware, "--port", Path("bay1"), "--settle", "200", "--report", records},
         "Updating firmware...Error",
         Path("bay1") + ": failed: Updating firmware...Error: " + why,
         0},
        {"several-ports write",
         "write",
         {"--report", records, "--port", Path("bay1"), "--port", Path("bay2"), program},
         "Writing...Error",
         "[" + Path("bay1") + "] " + why,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(records);
        auto board = Plug("bay1", {"--pace", "38400"});
        auto other = Plug("bay2", {"--once"});
        auto run = std::make_unique<StationProcess>(dir_, c.args, StationStart{c.command});
        const pid_t writer = WriterOf(run->Pid(), Path("bay1"));
        ASSERT_GT(writer, 0) << "no writer started";
        const auto until = Clock::now() + 15s;
        while (board->CountEvents("frame") < 3 && Clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(board->CountEvents("frame"), 3u);
        kill(writer, SIGKILL);
        if (c.command == "station") {
            EXPECT_TRUE(run->WaitFor(c.line)) << run->Out();
            run->Interrupt();
        }
        EXPECT_EQ(run->Wait(), c.exitCode) << run->Out();
        if (c.command == "station") {
            EXPECT_EQ(run->Count(c.line), 1u) << run->Out();
        } else {
            // Why the port failed is on stderr, as a single write says it.
            EXPECT_NE(run->Err().find(c.line + "\n"), std::string::npos) << run->Err();
        }
        if (c.command == "write") {
            // The summary table's row.
            EXPECT_EQ(run->Count(Path("bay1") + "  " + c.status), 1u) << run->Out();
        }
        bool found = false;
        for (const auto& record : Records(records)) {
            if (record["port"] == Path("bay1")) {
                found = true;
                EXPECT_EQ(record["status"], c.status);
                EXPECT_EQ(record["exit"], 5);
            }
        }
        EXPECT_TRUE(found) << "no record of the killed write";
    }
}

// --unit scan: each write waits for a label typed on standard input, and its record carries it.
TEST_F(Station, ScannedLabelsNameTheUnitsWritten) {
    // One step of a case: a label scanned (its line as typed), a board plugged on a bay (written
    // once, then pulled), the last board plugged pulled at once, an event line or a message on
    // stderr waited for, a stop request.
    struct Step {
        enum { Scan, Plug, Pull, Out, Err, Stop } kind;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;  // beyond the bays, --unit scan and --settle 200
        std::vector<Step> steps;
        std::vector<std::string> records;  // "BAY=UNIT", in any order
        std::vector<std::string> never;    // event lines that must not appear
    };
    const std::string sn = "^SN[0-9]{4}$";
    const Case cases[] = {
        {"a label, then its board",
         {},
         {{Step::Scan, "SN0001\n"},
          {Step::Err, "Label SN0001 queued for the next board.\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: writing unit SN0001"},
          {Step::Out, "A1: passed in"}},
         {"A1=SN0001"},
         {"A1: scan label"}},
        {"a board, then its label (the line ending in CR LF)",
         {},
         {{Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"},
          {Step::Scan, "\nSN0002\r\n"},
          {Step::Out, "A1: writing unit SN0002"},
          {Step::Out, "A1: passed in"}},
         {"A1=SN0002"},
         {}},
        {"two labels for two bays, in the order the boards appeared",
         {},
         {{Step::Plug, "bay2"},
          {Step::Out, "A2: scan label"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"},
          {Step::Scan, "FIRST\nSECOND\n"},
          {Step::Out, "A2: writing unit FIRST"},
          {Step::Out, "A1: writing unit SECOND"},
          {Step::Out, "A1: passed in"},
          {Step::Out, "A2: passed in"}},
         {"A1=SECOND", "A2=FIRST"},
         {}},
        {"a label refused by the pattern",
         {"--unit-pattern", sn},
         {{Step::Scan, "SN12345\n"},
          {Step::Err, "Label SN12345 refused: it does not match --unit-pattern " + sn + ".\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"},
          {Step::Scan, "SN1234\n"},
          {Step::Out, "A1: passed in"}},
         {"A1=SN1234"},
         {"A1: writing unit SN12345"}},
        {"a label with a control character",
         {},
         {{Step::Scan,
           "SN\x1b"
           "1\n"},
          {Step::Err, "Scan SN\\x1b1 refused: A unit's label cannot hold control characters.\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"},
          {Step::Scan, "SN2\n"},
          {Step::Out, "A1: passed in"}},
         {"A1=SN2"},
         {}},
        {"a double scan",
         {},
         {{Step::Scan, "SN0003\nSN0003\n"},
          {Step::Err, "Label SN0003 queued for the next board.\n"},
          {Step::Err, "Label SN0003 refused: scanned twice; it already waits for a board.\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: passed in"},
          {Step::Out, "A1: removed"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"}},
         {"A1=SN0003"},
         {}},
        {"a unit written twice is refused",
         {},
         {{Step::Scan, "SN0004\n"},
          {Step::Err, "Label SN0004 queued for the next board.\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: passed in"},
          {Step::Out, "A1: removed"},
          {Step::Scan, "SN0004\n"},
          {Step::Err,
           "Label SN0004 refused: unit SN0004 was already written in this run (--unit-repeat "
           "writes a unit again).\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"}},
         {"A1=SN0004"},
         {}},
        {"--unit-repeat writes it again",
         {"--unit-repeat"},
         {{Step::Scan, "SN0005\n"},
          {Step::Plug, "bay1"},
          {Step::Out, "A1: passed in"},
          {Step::Out, "A1: removed"},
          {Step::Scan, "SN0005\n"},
          {Step::Plug, "bay2"},
          {Step::Out, "A2: writing unit SN0005"},
          {Step::Out, "A2: passed in"}},
         {"A1=SN0005", "A2=SN0005"},
         {}},
        {"--start enter: a label writes the first bay that is free and there",
         {"--start", "enter"},
         {{Step::Plug, "bay2"},
          {Step::Scan, "SN0006\n"},
          {Step::Out, "A2: writing unit SN0006"},
          {Step::Out, "A2: passed in"},
          {Step::Pull, ""},
          {Step::Scan, "SN0007\n"},
          {Step::Err,
           "Label SN0007 refused: no bay is free (every bay is writing or has no port).\n"}},
         {"A2=SN0006"},
         {"A1: no such port, not written"}},
        {"stopping drops the labels that wait",
         {},
         {{Step::Scan, "SN0008\nSN0009\n"},
          {Step::Err, "Label SN0009 queued for the next board.\n"},
          {Step::Stop, ""},
          {Step::Err,
           "The station is stopping: the labels that waited for a board are dropped, "
           "their units not written: SN0008, SN0009.\n"}},
         {},
         {}},
        {"stopping leaves a board that waits for its label unwritten",
         {},
         {{Step::Plug, "bay1"},
          {Step::Out, "A1: scan label"},
          {Step::Stop, ""},
          {Step::Out, "A1: not written: the station is stopping"}},
         {},
         {"A1: writing"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir_ / ("scan" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const std::string report = (folder / "records.jsonl").string();
        std::vector<std::string> args = {
            image_,   "--port", "A1=" + Path("bay1"), "--port", "A2=" + Path("bay2"),
            "--unit", "scan",   "--settle",           "200",    "--report",
            report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StationProcess station(folder, args);
        std::vector<std::unique_ptr<SimProcess>> boards;
        std::map<std::string, size_t> seen;  // how often each event line was waited for
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.text);
            switch (step.kind) {
                case Step::Scan:
                    station.Type(step.text);
                    break;
                case Step::Plug:
                    boards.push_back(Plug(step.text, {"--once"}));
                    break;
                case Step::Pull:
                    boards.back().reset();
                    break;
                case Step::Out:
                    ASSERT_TRUE(station.WaitFor(step.text, ++seen[step.text]))
                        << station.Out() << station.Err();
                    break;
                case Step::Err:
                    ASSERT_TRUE(station.WaitForErr(step.text)) << station.Err();
                    break;
                case Step::Stop:
                    station.Interrupt();
                    break;
            }
        }
        station.Interrupt();
        EXPECT_EQ(station.Wait(), 0) << station.Err();
        std::vector<std::string> units;
        for (const auto& record : Records(report)) {
            EXPECT_EQ(record["exit"], 0);
            units.push_back(record["bay"].get<std::string>() + "=" +
                            (record["unit"].is_string() ? record["unit"].get<std::string>() : "-"));
        }
        std::sort(units.begin(), units.end());
        EXPECT_EQ(units, c.records);
        for (const std::string& line : c.never) {
            EXPECT_EQ(station.Count(line), 0u) << station.Out();
        }
    }
}

// Scans a hostile or broken scanner may send: patterns that make a backtracking engine take
// minutes to years, a label of 30 kB or 1 MB, NUL, bytes that are no UTF-8, C0 and C1 controls.
// Each is refused with its label escaped, and the station's loop goes on at once: the good label
// after them is queued and written, and no raw control byte reaches the console.
TEST_F(Station, HostileScansAreRefusedAndTheStationGoesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string typed;              // before the good label's line
        std::vector<std::string> errs;  // refusals, each a line of stderr
        std::string good;
    };
    std::string backtrack1, refusals1, backtrack2, refusals2;
    for (size_t n = 31; n <= 40; ++n) {
        const std::string a(n, 'a');
        backtrack1 += a + "b\n";
        refusals1 += "Label " + a + "b refused: it does not match --unit-pattern (a+)+$.\n";
        backtrack2 += a + "\n";
        refusals2 += "Label " + a + " refused: it does not match --unit-pattern (a|aa)*b.\n";
    }
    const std::string tooLong = " refused: A unit's label cannot be longer than 128 bytes.\n";
    const std::string control = " refused: A unit's label cannot hold control characters.\n";
    const std::string notText = " refused: A unit's label must be UTF-8 text.\n";
    const Case cases[] = {
        {"(a+)+$ against 31 to 40 a's and a b",
         {"--unit-pattern", "(a+)+$"},
         backtrack1,
         {refusals1},
         "aaaa"},
        {"(a|aa)*b against 31 to 40 a's",
         {"--unit-pattern", "(a|aa)*b"},
         backtrack2,
         {refusals2},
         "aab"},
        {"a 30 kB label against [A-Z0-9]+",
         {"--unit-pattern", "[A-Z0-9]+"},
         std::string(30000, 'A') + "\n",
         {"Scan " + std::string(256, 'A') + "..." + tooLong},
         "SN1"},
        {"a 1 MB label without a pattern",
         {},
         std::string(1 << 20, 'A') + "\n",
         {"Scan " + std::string(256, 'A') + "..." + tooLong},
         "SN1"},
        {"NUL does not end a line, nor join it to the next",
         {},
         std::string("SN1\0X\n", 6),
         {"Scan SN1\\x00X" + control},
         "SN2"},
        {"bytes that are no UTF-8, C0 and C1 controls",
         {},
         "SN\xff"
         "4\nSN\xfe"
         "4\nSN\x9b"
         "1\nSN\xc2\x9b"
         "1\nSN\x1b[2J\n",
         {"Scan SN\\xff4" + notText, "Scan SN\\xfe4" + notText, "Scan SN\\x9b1" + notText,
          "Scan SN\\u009b1" + control, "Scan SN\\x1b[2J" + control},
         "SN4"},
    };
    int n = 0;
    // Each case on its own: one that fails does not hide the others.
    const auto run = [&](const Case& c) {
        const auto folder = dir_ / ("hostile" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        const std::string report = (folder / "records.jsonl").string();
        std::vector<std::string> args = {image_,   "--port",   "A1=" + Path("bay1"),
                                         "--unit", "scan",     "--settle",
                                         "200",    "--report", report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StationProcess station(folder, args);
        station.Type(c.typed + c.good + "\n");
        // The refusals, in the order scanned, then the good label: seen within the wait (15 s)
        // only when no scan held the loop up.
        std::string expected;
        for (const std::string& err : c.errs) {
            expected += err;
        }
        expected += "Label " + c.good + " queued for the next board.\n";
        ASSERT_TRUE(station.WaitForErr(expected)) << station.Err().substr(0, 2000);
        const auto board = Plug("bay1", {"--once"});
        ASSERT_TRUE(station.WaitFor("A1: passed in")) << station.Out() << station.Err();
        station.Interrupt();
        EXPECT_EQ(station.Wait(), 0) << station.Err().substr(0, 2000);
        std::vector<std::string> units;
        for (const auto& record : Records(report)) {
            units.push_back(record["unit"].get<std::string>());
        }
        EXPECT_EQ(units, std::vector<std::string>{c.good});
        const std::string console = station.Out() + station.Err();
        for (const char raw : {'\0', '\x1b', '\x9b', '\xff', '\xfe'}) {
            EXPECT_EQ(console.find(raw), std::string::npos) << static_cast<int>(raw);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// A pattern that is no regular expression, the options that need --unit scan, and a scanner that
// cannot be one, are usage errors.
TEST_F(Station, UnitOptionsThatCannotWorkAreUsageErrors) {
    const std::vector<std::string> bay = {"--port", Path("bay1")};
    struct Case {
        std::vector<std::string> args;
        std::string err;  // how stderr begins
    } cases[] = {
        {{"--unit", "scan", "--unit-pattern", "SN[0-9"},
         "--unit-pattern SN[0-9: not a valid regular expression ("},
        {{"--unit", "scan", "--unit-pattern", "(SN)\\1"},
         "--unit-pattern (SN)\\\\1: not a valid regular expression (invalid escape sequence"},
        {{"--unit-pattern", "SN.*"}, "--unit-pattern requires --unit"},
        {{"--unit-repeat"}, "--unit-repeat requires --unit"},
        {{"--unit", "label"}, "--unit: label not in {scan}"},
        {{"--scanner", "/dev/ttyACM0"}, "--scanner requires --unit"},
        {{"--unit", "scan", "--scanner", "socket://127.0.0.1:4001"},
         "--scanner socket://127.0.0.1:4001: a scanner is a serial device on this computer.\n"},
        {{"--unit", "scan", "--scanner", Path("bay1")},
         "--scanner " + Path("bay1") + " is the port of bay " + Path("bay1") + ".\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"station", image_};
        args.insert(args.end(), bay.begin(), bay.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

// --scanner: the labels come from a scanner's own serial port, here a pseudo-terminal behind a
// link, set up from a settings file printed from the command line. Standard input is not read,
// and its end stops nothing. The scanner pulled is said once, shown on the board and taken up
// again when a new device appears at the link; a label cut short by the pull is never used.
TEST_F(Station, LabelsFromAScannerPortNameTheUnitsAndOutliveAReplug) {
    const std::string link = Path("scanner-by-id");
    const std::vector<std::string> line = {"station",   image_,
                                           "--port",    "A1=" + Path("bay1"),
                                           "--unit",    "scan",
                                           "--scanner", link,
                                           "--web",     "0",
                                           "--settle",  "200",
                                           "--report",  Path("records.jsonl")};
    const std::string settings = Path("station.toml");
    const auto [printed, again] = PrintSettingsTwice(dir_ / "cli", line, settings);
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_NE(printed.out.find("\nscanner = \"" + link + "\"\n"), std::string::npos) << printed.out;
    EXPECT_EQ(again.out, printed.out) << again.err;

    StationProcess station(dir_, {"--config", settings});
    station.Type("STDIN1\n");
    station.CloseInput();
    const std::string said = "Scanner " + link;
    ASSERT_TRUE(station.WaitForErr(said + " is not there: waiting for it.\n")) << station.Err();
    const uint16_t board = BoardPort(station);
    ASSERT_NE(board, 0) << station.Err();

    auto scanner = std::make_unique<ScannerPty>(link);
    ASSERT_TRUE(station.WaitForErr(said + " open: labels are read from it.\n")) << station.Err();
    scanner->Send("SN0001\r");
    ASSERT_TRUE(station.WaitForErr("Label SN0001 queued for the next board.\n")) << station.Err();
    auto bay = Plug("bay1", {"--once"});
    ASSERT_TRUE(station.WaitFor("A1: writing unit SN0001")) << station.Out() << station.Err();
    ASSERT_TRUE(station.WaitFor("A1: passed in")) << station.Out();
    bay.reset();

    // Read at once with the line before it, whose refusal shows that the station has both.
    scanner->Send(std::string(200, 'x') + "\rPART");
    ASSERT_TRUE(station.WaitForErr(" refused: A unit's label cannot be longer than 128 bytes.\n"))
        << station.Err();
    scanner->Unplug();
    ASSERT_TRUE(station.WaitForErr(said + " unplugged: waiting for it.\n")) << station.Err();
    auto state = BoardStateWhen(board, [](nlohmann::json s) {
        return s["scanner"].is_object() && s["scanner"]["connected"] == false;
    });
    EXPECT_EQ(state["scanner"], nlohmann::json({{"port", link}, {"connected", false}})) << state;

    scanner = std::make_unique<ScannerPty>(link);
    ASSERT_TRUE(station.WaitForErr(said + " back.\n")) << station.Err();
    scanner->Send("REST\r\n");
    ASSERT_TRUE(station.WaitForErr("Label REST queued for the next board.\n")) << station.Err();
    state =
        BoardStateWhen(board, [](nlohmann::json s) { return s["scanner"]["connected"] == true; });
    EXPECT_EQ(state["scanner"]["connected"], true) << state;
    bay = Plug("bay1", {"--once"});
    ASSERT_TRUE(station.WaitFor("A1: writing unit REST")) << station.Out() << station.Err();
    ASSERT_TRUE(station.WaitFor("A1: passed in", 2)) << station.Out();

    station.Interrupt();
    EXPECT_EQ(station.Wait(), 0) << station.Err();
    std::vector<std::string> units;
    for (const auto& record : Records(Path("records.jsonl"))) {
        EXPECT_EQ(record["exit"], 0);
        units.push_back(record["unit"]);
    }
    EXPECT_EQ(units, (std::vector<std::string>{"SN0001", "REST"}));
    const std::string err = station.Err();
    const auto times = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != err.npos; at = err.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(times(said + " unplugged"), 1u) << err;
    EXPECT_EQ(times(said + " back"), 1u) << err;
    EXPECT_EQ(times("STDIN1"), 0u) << err;
    EXPECT_EQ(times("PART"), 0u) << err;
}

// A working command line printed as a settings file runs the same station from that file, and
// an option on the command line still wins over the file's key.
TEST_F(Station, ASettingsFilePrintedFromACommandLineWritesAsItDid) {
    const std::vector<std::string> bays = {"bay1", "bay2", "bay3"};
    std::vector<std::string> line = {"station", image_, "--settle", "200",
                                     "--count", "3",    "--report", Path("line.jsonl")};
    for (size_t i = 0; i < bays.size(); ++i) {
        line.insert(line.end(), {"--port", "A" + std::to_string(i + 1) + "=" + Path(bays[i])});
    }
    const std::string settings = Path("station.toml");
    const auto [printed, again] = PrintSettingsTwice(dir_ / "cli", line, settings);
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, printed.out);
    const CliResult overridden = RunCli(
        dir_ / "overridden", {"station", "--config", settings, "--settle", "0", "--print-config"});
    EXPECT_NE(overridden.out.find("\nsettle = 0\n"), std::string::npos) << overridden.out;

    // Each run writes its three boards and stops (--count 3).
    const auto run = [&](std::vector<std::string> args) {
        args.erase(args.begin());  // "station"
        StationProcess station(dir_, args);
        std::vector<std::unique_ptr<SimProcess>> boards;
        for (const std::string& bay : bays) {
            boards.push_back(Plug(bay, {"--once"}));
        }
        EXPECT_EQ(station.Wait(), 0) << station.Out() << station.Err();
    };
    run(line);
    run({"station", "--config", settings, "--report", Path("file.jsonl")});
    const auto bayAndPort = [](const std::string& path) {
        std::multiset<std::pair<std::string, std::string>> written;
        for (const auto& record : Records(path)) {
            EXPECT_EQ(record["exit"], 0);
            written.insert({record["bay"].get<std::string>(), record["port"].get<std::string>()});
        }
        return written;
    };
    const auto byLine = bayAndPort(Path("line.jsonl"));
    EXPECT_EQ(byLine.size(), bays.size());
    EXPECT_EQ(bayAndPort(Path("file.jsonl")), byLine);
    EXPECT_EQ(Records(Path("line.jsonl")).size(), bays.size())
        << "the file's report won over --report";
}

TEST_F(Station, ASettingsFileKeyThatCannotBeTakenNamesItsLine) {
    const std::string head = "image = \"" + image_ + "\"\nport = \"A1=" + Path("bay1") + "\"\n";
    struct Case {
        std::string body;  // after the image and port, from line 3 on
        std::string err;   // how stderr goes on after "FILE, line N: "
    } cases[] = {
        {"settle = 200\n\n  mqtt-pasword = \"x\"\n", "line 5: unknown key \"mqtt-pasword\"\n"},
        {"mqtt = \"mqtt://127.0.0.1\"\nmqtt-password = \"secret\"\n",
         "line 4: a password is never kept in the settings"},
        {"[mqtt]\nurl = \"mqtt://127.0.0.1\"\n", "line 3: unknown section [mqtt]"},
        {"settle = 99999\n", "line 3: --settle: Value 99999 not in range 0 to 60000\n"},
        {"settle = 100\nquiet = true\nsettle = 0\n",
         "line 5: \"settle\" is given again (first on line 3)\n"},
        {"config = \"other.toml\"\n", "line 3: unknown key \"config\"\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text = head + c.body;
        const std::string file = Write("bad" + std::to_string(++n) + ".toml",
                                       std::vector<uint8_t>(text.begin(), text.end()));
        const CliResult r = RunCli(dir_ / "cli", {"station", "--config", file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind(file + ", " + c.err, 0), 0u) << r.err;
    }
}

// --print-config writes TOML that another reader (Python's tomllib) reads back to the same bays
// and paths, whatever they hold, and the station reads back to the same file.
TEST_F(Station, PrintedSettingsReadBackInAnotherTomlReader) {
    const std::vector<std::string> bays = {
        "A\"1=" + Path("bay1"), "B#2=" + Path("bay2"), "C\\3=C:\\images\\x", "D\t4=/dev/t",
        "E\n5=/dev/u",          "\nlead=/dev/v",       "Größe=/dev/w",       "F'''6=/dev/x",
    };
    std::vector<std::string> line = {"station", Path("fw \"#1\".bin"), "--report",
                                     Path("r\\.jsonl")};
    for (const std::string& bay : bays) {
        line.insert(line.end(), {"--port", bay});
    }
    const std::string settings = Path("station.toml");
    const auto [printed, again] = PrintSettingsTwice(dir_ / "cli", line, settings);
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(again.out, printed.out) << again.err;
    const CliResult python =
        RunProgram(dir_ / "python", {"/usr/bin/python3", "-c",
                                     "import json, sys, tomllib\n"
                                     "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                                     settings});
    ASSERT_EQ(python.exitCode, 0) << python.err << printed.out;
    const nlohmann::json read = nlohmann::json::parse(python.out);
    EXPECT_EQ(read["port"], nlohmann::json(bays));
    EXPECT_EQ(read["image"], line[1]);
    EXPECT_EQ(read["report"], line[3]);
    EXPECT_EQ(read["settle"], 500);
}

// A settings or password file that cannot block or flood the station is refused at once (a FIFO
// without a writer would hang a plain open), and a station that needs labels from a standard input
// that has ended exits with an error, so that a service manager starts it again.
TEST_F(Station, NoFileOrInputThatCannotServeItLeavesTheStationWaitingOrPassing) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> bay = {image_, "--port", "A1=" + Path("bay1")};
    struct Case {
        std::vector<std::string> args;
        bool closeInput;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"--config", fifo},
         false,
         1,
         fifo + " is not a regular file (a FIFO, a device or a socket)"},
        {{"--mqtt-password-file", fifo},
         false,
         1,
         "Cannot read the MQTT password file " + fifo + ": it is not a regular file"},
        {{"--unit", "scan", "--settle", "200"},
         true,
         1,
         "Stopping (standard input has ended: no label can come)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto folder = dir_ / ("case" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        std::vector<std::string> args = bay;
        args.insert(args.end(), c.args.begin(), c.args.end());
        StationProcess station(folder, args);
        if (c.closeInput) {
            station.CloseInput();
        }
        EXPECT_EQ(station.Wait(), c.exitCode) << station.Err();
        EXPECT_NE(station.Err().find(c.err), std::string::npos) << station.Err();
    }
}

// The station as systemd's unit runs it: the unit's own command line (its specifiers and the
// credentials folder put in), standard input at its end, the password credential left unset, and
// a notification socket that the test reads as systemd would.
TEST_F(Station, RunAsTheServiceUnitRunsItTellsTheServiceManagerAndStopsAfterTheWrite) {
    // What systemd makes before it starts the station: the state folder and the credential,
    // the unit's default (SetCredential=) when no password file is there.
    const ServiceUnit unit = ServiceRoot(dir_);
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string>& args = unit.args;
    image_ = Write("big.bin", FirmwareImage(Pattern(40 * 256 - 256, 3)));
    std::ofstream(unit.config) << "image = \"" << image_ << "\"\nport = [\"A1=" << Path("bay1")
                               << "\"]\nsettle = 200\nquiet = true\n";
    std::vector<std::string> line = args;
    line.insert(line.begin(), "station");
    // A password where the settings name no broker is a mistake in them, not ignored.
    std::ofstream(unit.credential) << "pw\n";
    const CliResult password = RunCli(dir_ / "password", line);
    EXPECT_EQ(password.exitCode, 1);
    EXPECT_NE(password.err.find("--mqtt-password-file needs --mqtt."), std::string::npos)
        << password.err;
    std::ofstream(unit.credential) << unit.unsetPassword;

    const std::string socketPath = Path("notify");
    const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    auto station = std::make_unique<StationProcess>(dir_, args);
    unsetenv("NOTIFY_SOCKET");
    station->CloseInput();
    std::vector<std::string> messages;
    const auto receive = [&](std::chrono::milliseconds wait) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait.count())) == 1) {
            char text[4096];
            const ssize_t got = recv(listener, text, sizeof text, 0);
            if (got > 0) {
                messages.emplace_back(text, static_cast<size_t>(got));
            }
        }
    };
    // Bounds that only cut off a hang, with room for a busy machine under a sanitizer.
    const auto readyBy = Clock::now() + 30s;
    while (messages.empty() && Clock::now() < readyBy) {
        receive(100ms);
    }
    ASSERT_EQ(messages.size(), 1u) << station->Err();
    EXPECT_EQ(messages[0], "READY=1\nSTATUS=1 bay, 0 passed, 0 failed");

    auto board = Plug("bay1", {"--pace", "38400"});
    const auto writingBy = Clock::now() + 30s;
    while (board->CountEvents("frame") < 3 && Clock::now() < writingBy) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(board->CountEvents("frame"), 3u);
    kill(station->Pid(), SIGTERM);  // systemctl stop
    EXPECT_EQ(station->Wait(60s), 0) << station->Err();
    for (size_t before = 0; before != messages.size();) {
        before = messages.size();
        receive(0ms);
    }
    close(listener);
    const std::vector<std::string> expected = {
        "READY=1\nSTATUS=1 bay, 0 passed, 0 failed",
        "STOPPING=1\nSTATUS=1 bay, 0 passed, 0 failed, stopping",
        "STATUS=1 bay, 1 passed, 0 failed, stopping",
    };
    EXPECT_EQ(messages, expected);

    // The write in progress finished, its record where the unit keeps records, its event lines on
    // standard output (the journal).
    const auto records = Records(unit.records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "Updating firmware...Done");
    EXPECT_TRUE(board->GotClosingCommand());
    EXPECT_EQ(station->Count("A1: passed"), 1u) << station->Out();
}

// Linux has no Service Control Manager: every form of the service command says so, exit 1.
TEST_F(Station, TheServiceCommandIsAUsageErrorOnLinux) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"service"},
             {"service", "list"},
             {"service", "install", "line3", "--config", Path("station.toml")},
         }) {
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_EQ(r.err.rfind("zorvane-cli service exists only on Windows", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}
