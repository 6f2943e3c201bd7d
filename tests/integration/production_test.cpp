// The command line on a production line: several controllers at once, wire traces, port errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

#include "integration/sim_process.h"
#include "support/elapsed.h"
#include "support/images.h"
#include "support/lines.h"
#include "support/test_files.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

class ProductionLine : public TempDirTest {};

TEST_F(ProductionLine, FourControllersAtOnceOneSilent) {
    const std::string image = Write("fw.bin", FirmwareImage(Pattern(2500, 11)));  // 11 blocks

    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> args = {"write"};
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> flags = {"--once"};
        if (i == 2) {
            flags = {"--no-ack"};
        }
        sims.push_back(std::make_unique<SimProcess>(dir_ / ("sim" + std::to_string(i)), flags));
        args.insert(args.end(), {"--port", sims.back()->device});
    }
    args.push_back(image);
    // The writers' private copies of the image go here, and must be gone afterwards.
    const std::filesystem::path temp = dir_ / "temp";
    std::filesystem::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    const auto t0 = Clock::now();
    const CliResult r = RunCli(dir_ / "cli", args);
    const double took = Since(t0);
    unsetenv("TMPDIR");

    EXPECT_EQ(r.exitCode, 5);
    // At once, not one after another: every other port had its first block acknowledged while the
    // silent controller's port still waited out its read timeout. (Written one by one, the port
    // after the silent one would start only once that port had given up.)
    const std::vector<std::string> lines = Lines(r.out);
    // The index of the first line that begins with start; the line count when there is none.
    const auto firstLine = [&](const std::string& start) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(start, 0) == 0; }) -
               lines.begin();
    };
    const auto gaveUp = firstLine("[" + sims[2]->device + "] Updating firmware...Error");
    ASSERT_LT(gaveUp, std::ssize(lines)) << r.out;
    for (const size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_LT(firstLine("[" + sims[i]->device + "] block 1/11"), gaveUp) << r.out;
    }
    // Plain lines, each with its port, then the summary table.
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> table(lines.end() - 5, lines.end());
    EXPECT_EQ(table[0].rfind("PORT", 0), 0u) << table[0];
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // PORT, then the status text (several words), SECONDS and BLOCKS.
        std::istringstream row(table[static_cast<size_t>(i) + 1]);
        std::vector<std::string> words;
        for (std::string w; row >> w;) {
            words.push_back(w);
        }
        ASSERT_GE(words.size(), 4u);
        const std::string port = words.front();
        const unsigned blocks = static_cast<unsigned>(std::stoul(words.back()));
        const double seconds = std::stod(words[words.size() - 2]);
        std::string status = words[1];
        for (size_t w = 2; w + 2 < words.size(); ++w) {
            status += " " + words[w];
        }
        EXPECT_EQ(port, sims[static_cast<size_t>(i)]->device);
        EXPECT_EQ(status, i == 2 ? "Updating firmware...Error" : "Updating firmware...Done");
        EXPECT_EQ(blocks, i == 2 ? 0u : 11u);
        EXPECT_GT(seconds, 0.0);
        EXPECT_LE(seconds, took);
        if (i != 2) {
            EXPECT_EQ(sims[static_cast<size_t>(i)]->Received(), ReadFile(image));
        }
    }
    EXPECT_NE(r.out.find("[" + sims[0]->device + "] block 11/11"), std::string::npos);
    EXPECT_NE(r.out.find("[" + sims[2]->device + "] Updating firmware...Error"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

TEST_F(ProductionLine, ImageThatCannotBeReadStartsNoWriter) {
    SimProcess a(dir_ / "a", {}), b(dir_ / "b", {});
    const std::string missing = Path("gone.bin");
    const CliResult r =
        RunCli(dir_ / "cli", {"write", "--port", a.device, "--port", b.device, missing});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, missing + " was not found.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(a.CountEvents("frame") + b.CountEvents("frame"), 0u);
}

TEST_F(ProductionLine, TraceMatchesTheFramesSent) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(300, 12)));  // 2 blocks
    SimProcess sim(dir_ / "sim", {"--once"});
    const std::string trace = Path("wire.trace");
    const CliResult r =
        RunCli(dir_ / "cli", {"write", "--quiet", "--trace", trace, "--port", sim.device, image});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The frames the write must have sent, one hex line each.
    std::vector<std::string> frames;
    for (const std::string& line : Lines(RunCli(dir_ / "frames", {"frames", image}).out)) {
        frames.push_back(line.substr(line.find(": ") + 2));
    }
    ASSERT_EQ(frames.size(), 3u);

    std::vector<std::string> ops, written;
    long long last = -1;
    for (const std::string& line : Lines(ReadText(trace))) {
        std::istringstream in(line);
        long long at = 0;
        std::string op;
        in >> at >> op;
        EXPECT_GE(at, last) << line;
        last = at;
        EXPECT_NE(line.find(" took="), std::string::npos) << line;
        ops.push_back(op);
        if (op == "write") {
            std::string count, result;
            in >> count >> result;
            EXPECT_EQ(result, "ok");
            std::string hex = line.substr(line.find(result) + result.size() + 1);
            written.push_back(hex.substr(0, hex.find(" took=")));
            EXPECT_EQ(std::to_string((written.back().size() + 1) / 3), count);
        }
        if (op == "read") {
            EXPECT_NE(line.find("read 3 AA 45 A1"), std::string::npos) << line;
        }
        if (op == "open") {
            // A pseudo-terminal has no low-latency setting: nothing is changed, and the trace says
            // so.
            EXPECT_NE(line.find(" baud=38400 data=8 stop=1 parity=kept flow=kept interval=10ms "
                                "total=2000ms low_latency=unsupported took="),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(written, frames);
    EXPECT_EQ(ops, (std::vector<std::string>{"open", "purge", "write", "read", "purge", "write",
                                             "read", "purge", "write", "close"}));
}

TEST_F(ProductionLine, PortErrorsSayWhatToDo) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 13)));
    SimProcess sim(dir_ / "sim", {});

    // No such device: the message names it and lists what exists.
    CliResult r = RunCli(dir_ / "cli", {"write", "--port", Path("ttyGONE"), image});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.LastLine(), "Cannot open COM port");
    EXPECT_NE(r.err.find("There is no device " + Path("ttyGONE") + "."), std::string::npos)
        << r.err;

    // Busy: the holder is named as fuser would.
    int holder = open(sim.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    r = RunCli(dir_ / "cli", {"write", "--port", sim.device, image});
    close(holder);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find(sim.device + " is busy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("held by process " + std::to_string(getpid()) + " ("), std::string::npos)
        << r.err;

    // Permission denied: the device's group and how to join it. Needs a user without access.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "the permission case needs root and setpriv to drop to another user";
    }
    ASSERT_EQ(chmod(sim.device.c_str(), 0660), 0);
    struct stat st {};
    ASSERT_EQ(stat(sim.device.c_str(), &st), 0);
    const struct group* g = getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    r = RunProgram(dir_ / "cli-nobody",
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    BinDir() + "/zorvane-cli", "write", "--port", sim.device, image});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("Permission denied on " + sim.device + ": it belongs to group '" +
                         g->gr_name + "'"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("usermod -aG ") + g->gr_name), std::string::npos) << r.err;
}

// The command line's own temporary folders (the image's copies for several ports, the simulated
// controller's) are gone afterwards on every path, and its internal failures have exit code 6.
TEST_F(ProductionLine, TemporaryFoldersGoOnEveryPath) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(300, 14)));
    const std::string invalid = Write("invalid.bin", {1, 2, 3, 4, 5, 6, 7, 8});
    const std::filesystem::path temp = dir_ / "temp";
    std::filesystem::create_directories(temp);
    // With only one file descriptor beyond the standard three, the image loads and its copies are
    // written, but no pipe to a writer or to the simulated controller can be made.
    const std::vector<std::string> fewDescriptors = {"/usr/bin/prlimit", "--nofile=4", "--"};
    ASSERT_EQ(access(fewDescriptors[0].c_str(), X_OK), 0) << "prlimit (util-linux) is needed";
    struct Case {
        const char* name;
        std::vector<std::string> prefix;
        std::filesystem::path tmpdir;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // part of stdout
        std::string err;  // part of stderr
    } cases[] = {
        {"simulated write",
         {},
         temp,
         {"write", "-q", "--simulate", image},
         0,
         "Writing...Done",
         ""},
        {"simulated write of an invalid image",
         {},
         temp,
         {"write", "-q", "--simulate", invalid},
         2,
         "Invalid flash file",
         ""},
        {"simulated write without a pipe",
         fewDescriptors,
         temp,
         {"write", "-q", "--simulate", image},
         6,
         "",
         "zorvane-cli: pipe:"},
        {"writers that cannot be started",
         fewDescriptors,
         temp,
         {"write", "--port", Path("ttyA"), "--port", Path("ttyB"), image},
         6,
         Path("ttyB") + "  cannot start a writer process",
         ""},
        {"no temporary folder for the copies",
         {},
         dir_ / "missing",
         {"write", "--port", Path("ttyA"), "--port", Path("ttyB"), image},
         6,
         "",
         "Cannot make a temporary folder for the image's copies"},
        {"no temporary folder for the simulated controller",
         {},
         dir_ / "missing",
         {"write", "--simulate", image},
         6,
         "",
         "zorvane-cli: temporary folder:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' runtime needs descriptors of its own before main runs; the plain build
        // covers the starved cases.
        if (!c.prefix.empty()) {
            continue;
        }
#endif
        std::vector<std::string> command = c.prefix;
        command.push_back(BinDir() + "/zorvane-cli");
        command.insert(command.end(), c.args.begin(), c.args.end());
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        const CliResult r = RunProgram(dir_ / "cli", command);
        unsetenv("TMPDIR");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(temp));
    }
}
