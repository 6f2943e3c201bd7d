// Whole writes through the real POSIX port to zorvane-sim on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "integration/sim_process.h"
#include "support/elapsed.h"
#include "support/images.h"
#include "support/lines.h"
#include "support/test_files.h"
#include "writer/writer.h"

using namespace zorvane;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// Gives WriteImage a fixed image path and a real device, and keeps what it was told so a test can
// look at it after the write. Nothing is shown or asked for.
class DeviceFrontEnd final : public WriteFrontEnd {
  public:
    DeviceFrontEnd(std::string image, std::string device)
        : image_(std::move(image)), device_(std::move(device)) {}

    std::string ImagePath() override { return image_; }
    std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) override {
        // The qualifier is needed: inside the class the plain name finds this one-argument member
        // first, and the call with two arguments would not compile.
        return zorvane::OpenPort(device_, readTimeoutMs);
    }
    void SetStatus(WriteStatus status) override {
        // Text and time are added together, so times[i] is the moment statuses[i] was set. The
        // timing test relies on this pairing.
        statuses.push_back(StatusText(status));
        times.push_back(Clock::now());
    }
    // Counts the calls and ignores the block number, so a block reported twice would raise the
    // count above the expected one.
    void OnBlockAcknowledged(uint32_t, const ImagePlan&) override { ++acknowledged; }

    std::vector<std::string> statuses;
    std::vector<Clock::time_point> times;
    uint32_t acknowledged = 0;

  private:
    std::string image_, device_;
};

}  // namespace

class WriteToSim : public TempDirTest {
  protected:
    // Writes image to a fresh simulator run with flags; returns the front end's record.
    DeviceFrontEnd Run(const std::vector<uint8_t>& image, std::vector<std::string> flags) {
        // Held in a member, not a local, so the simulator outlives Run and the test can still ask
        // what it received and logged.
        sim_ = std::make_unique<SimProcess>(dir_ / "sim", std::move(flags));
        DeviceFrontEnd fe(Write("image.bin", image), sim_->device);
        result_ = WriteImage(fe);
        return fe;
    }
    // Both are set by Run. Tests that start a SimProcess of their own leave sim_ null and must not
    // use it.
    std::unique_ptr<SimProcess> sim_;
    WriteResult result_;
};

// Each image must reach the simulator unchanged, with the right final text and the right number of
// acknowledged blocks, also when the replies come late or with other bytes before them.
TEST_F(WriteToSim, ImagesArriveByteForByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::vector<std::string> flags;
        const char* done;
        uint32_t blocks;
    };
    // A block holds 256 bytes and the header counts: 249 bytes of pattern and the 8 byte program
    // header make 257, so 2 blocks. Firmware has a 256 byte header: 3000 + 256 = 3256 bytes make
    // 13 blocks. The largest program is 65535 bytes and the largest firmware 65536, both 256
    // blocks.
    const std::vector<Case> cases = {
        {"program, 2 blocks", ProgramImage(Pattern(249, 1)), {}, "Writing...Done", 2},
        {"firmware", FirmwareImage(Pattern(3000, 2)), {}, "Updating firmware...Done", 13},
        {"program of no blocks", {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {}, "Writing...Done", 0},
        {"largest program", ProgramImage(Pattern(65535 - 8, 3)), {}, "Writing...Done", 256},
        {"largest firmware", FirmwareImage(Pattern(65280, 4)), {}, "Updating firmware...Done", 256},
        {"echo before the ack", ProgramImage(Pattern(600, 5)), {"--echo"}, "Writing...Done", 3},
        {"noise before the ack",
         ProgramImage(Pattern(600, 6)),
         {"--noise", "40"},
         "Writing...Done",
         3},
        {"slow acks",
         FirmwareImage(Pattern(300, 7)),
         {"--ack-delay", "300"},
         "Updating firmware...Done",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFrontEnd fe = Run(c.image, c.flags);
        ASSERT_FALSE(fe.statuses.empty());
        EXPECT_EQ(fe.statuses.back(), c.done);
        EXPECT_EQ(fe.acknowledged, c.blocks);
        // The image of no blocks is a bare 8 byte header, and none of it is sent; otherwise the
        // whole file goes out, header included.
        const size_t sent = c.blocks == 0 ? 0 : c.image.size();
        EXPECT_EQ(sim_->Received(), std::vector<uint8_t>(c.image.begin(), c.image.begin() + sent));
        // One frame more than there are blocks: 3 for the 257 byte program, and still 1 for the
        // image of no blocks.
        EXPECT_EQ(sim_->CountEvents("frame"), c.blocks + 1);
    }
}

TEST_F(WriteToSim, FailuresEndWithinTheirBounds) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        // Also the number of the block that failed, as blocks count from 0: with acknowledgements
        // for blocks 0 and 1, the write fails on block 2.
        uint32_t acknowledged;
        // The lower bounds sit 0.1 s under the nominal wait, to allow for timer rounding. They
        // show that the wait did take place, and the upper ones that it ended.
        double minSeconds, maxSeconds;  // from "Writing..." to the final text
        WriteFault fault;
    };
    const std::vector<Case> cases = {
        // Each waits out the 2 s read timeout once.
        {"silent controller", {"--no-ack"}, 0, 1.9, GivesUpWithin(2.0), WriteFault::NoReply},
        {"acks stop after 2 blocks",
         {"--ack-first", "2"},
         2,
         1.9,
         GivesUpWithin(2.0),
         WriteFault::NoReply},
        // The ack's last byte comes a second after the rest: two reads, however late the writer
        // is scheduled (a shorter pause can land in one read on a busy machine). Then the read
        // timeout after it.
        {"acknowledgement split over two reads",
         {"--split-ack", "1000"},
         0,
         2.9,
         GivesUpWithin(3.0),
         WriteFault::NoReply},
        // Sooner than the read timeout: the hang-up is noticed, not waited out.
        {"hang-up mid-write", {"--hangup-after", "2"}, 2, 0.0, 1.9, WriteFault::HungUp},
        // The limit is checked after each read, and one read lasts at most the read timeout.
        {"talkative peer", {"--chatter"}, 0, 9.9, GivesUpWithin(12.0), WriteFault::AckLimit},
    };
    // 1208 bytes, so 5 blocks: enough that the cases which stop after 2 still have blocks to send.
    const std::vector<uint8_t> image = ProgramImage(Pattern(1200, 8));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFrontEnd fe = Run(image, c.flags);
        // Must stop the case on a mismatch, because times[0] and times[1] are read below and exist
        // only if there were two statuses.
        ASSERT_EQ(fe.statuses, (std::vector<std::string>{"Writing...", "Writing...Error"}));
        EXPECT_EQ(fe.acknowledged, c.acknowledged);
        EXPECT_EQ(result_.fault, c.fault);
        EXPECT_EQ(result_.block, c.acknowledged);
        const double took = Seconds(fe.times[0], fe.times[1]);
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        // A write that failed must not close the transfer as if the image were complete.
        EXPECT_FALSE(sim_->GotClosingCommand());
        EXPECT_EQ(sim_->CountEvents("end"), 0u);
        // After a hang-up there is no line left to open again, so the check is for the other cases
        // only.
        if (sim_->CountEvents("hangup") == 0) {
            // The write let go of the port: another open gets it at once.
            EXPECT_TRUE(OpenPort(sim_->device, WRITE_TIMEOUT_MS));
        }
    }
}

TEST_F(WriteToSim, PortThatCannotBeOpenedSendsNothing) {
    SimProcess sim(dir_ / "sim", {});
    // Another program holds the port.
    int holder = open(sim.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open of the device, not to the process, so the writer's own open in
    // the same process still conflicts with it.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string image = Write("image.bin", ProgramImage(Pattern(100, 9)));
    DeviceFrontEnd busy(image, sim.device);
    EXPECT_EQ(WriteImage(busy).status, WriteStatus::CannotOpenPort);
    close(holder);

    DeviceFrontEnd missing(image, (dir_ / "no-such-tty").string());
    EXPECT_EQ(WriteImage(missing).status, WriteStatus::CannotOpenPort);
    // The refusal is the only status: "Writing..." is not shown before the port is open.
    EXPECT_EQ(missing.statuses, (std::vector<std::string>{"Cannot open COM port"}));

    // Gives a frame sent by mistake time to reach the simulator's log; counting at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.CountEvents("frame"), 0u);
}

// Sets the line to values OpenPort has to change and others it has to leave, then reads the
// settings back.
TEST_F(WriteToSim, OpenPortChangesSpeedAndSizeOnly) {
    SimProcess sim(dir_ / "sim", {});
    // The settings belong to the terminal, not to one descriptor, so this one sees what OpenPort
    // does through its own. It takes no lock, so OpenPort is not refused.
    int other = open(sim.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(other, &before), 0);
    before.c_cflag |= PARENB | PARODD | CSTOPB | CRTSCTS;
    // The size is a field of several bits, so the old value is cleared before CS7 is put in.
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7;
    before.c_iflag |= IXON | IXOFF | INPCK;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &before), 0);

    auto port = OpenPort(sim.device, WRITE_TIMEOUT_MS);
    ASSERT_TRUE(port);
    termios after{};
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B38400);
    // Compared as a whole field: CS7 and CS8 can share bits, so a plain bit test could pass for 7
    // bits too.
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(after.c_cflag & CSTOPB);
    // Parity, its check and both kinds of flow control stay as they were. (A pseudo-terminal
    // clears PARENB by itself on every change, so the unit test of the settings covers that bit.)
    EXPECT_EQ(after.c_cflag & (PARODD | CRTSCTS), before.c_cflag & (PARODD | CRTSCTS));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | INPCK), before.c_iflag & (IXON | IXOFF | INPCK));
    // With these on, the terminal would hold input back until a line end, send bytes back, or take
    // a byte such as 0x03 as an interrupt. Image data and acknowledgements can hold any byte.
    EXPECT_FALSE(after.c_lflag & (ICANON | ECHO | ISIG));

    // A second opener is refused while the first holds the port.
    EXPECT_FALSE(OpenPort(sim.device, WRITE_TIMEOUT_MS));
    // The lock has to go with ClosePort itself: port is still alive when the next line opens the
    // device again.
    port->ClosePort();
    EXPECT_TRUE(OpenPort(sim.device, WRITE_TIMEOUT_MS));
    close(other);
}

TEST_F(WriteToSim, ReadTimingOnARealLine) {
    SimProcess sim(dir_ / "sim", {"--no-ack"});
    auto port = OpenPort(sim.device, WRITE_TIMEOUT_MS);
    ASSERT_TRUE(port);
    uint8_t buf[64];
    // Starts at a value that cannot be right, so the 0 below proves ReadPort set it.
    size_t count = 99;
    const auto start = Clock::now();
    // Silence is not a failure: the read returns true with a count of 0 once the timeout has
    // passed.
    ASSERT_TRUE(port->ReadPort(buf, sizeof buf, count));
    const double silent = Since(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(silent, 1.95);
    EXPECT_LE(silent, GivesUpWithin(2.0));
}

// The three faults share exit code 5 and the same last line on stdout, so only the text on stderr
// tells them apart.
TEST_F(WriteToSim, CommandLineSaysWhyAWriteFailed) {
    const std::string program = Write("program.bin", ProgramImage(Pattern(700, 11)));
    struct Case {
        std::vector<std::string> flags;
        const char* reason;
    } cases[] = {
        {{"--no-ack"},
         "No reply from the controller on DEVICE within 2000 ms after block 0 was sent."},
        {{"--hangup-after", "1"},
         "DEVICE hung up or went away while waiting for the acknowledgement of block 1"},
        {{"--chatter"},
         "The controller on DEVICE kept sending for 10 s without acknowledging block 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags.front());
        SimProcess sim(dir_ / "sim", c.flags);
        const CliResult r =
            RunCli(dir_ / "cli", {"write", "--quiet", "--port", sim.device, program});
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.LastLine(), "Writing...Error");  // stdout unchanged: the status text last
        std::string reason = c.reason;
        // The device's name is known only once the simulator runs, so it is put in here. Each
        // reason must contain DEVICE, which is 6 characters; without it find gives npos and
        // replace throws.
        reason.replace(reason.find("DEVICE"), 6, sim.device);
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

TEST_F(WriteToSim, AnImagePathThatIsNoFileIsRefusedAtOnceForWhatItIs) {
    const std::string folder = Path("images");
    std::filesystem::create_directory(folder);
    const std::string fifo = Path("image.fifo");
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so a command
    // that simply opened the path would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No such port exists. Exit code 3 rather than 4 below therefore shows that the image was
    // refused before a port was tried.
    const std::string port = Path("no-tty");
    const struct {
        std::string path;
        std::string err;
    } kinds[] = {
        {folder, folder + " is a directory.\n"},
        {fifo, fifo + " is not a regular file.\n"},
        {"/dev/null", "/dev/null is not a regular file.\n"},
    };
    for (const auto& kind : kinds) {
        const std::vector<std::string> commands[] = {
            {"check", kind.path},
            {"write", "--quiet", "--port", port, kind.path},
            {"write", "--quiet", "--port", port, "--port", Path("no-tty2"), kind.path},
            {"station", kind.path, "--port", port},
        };
        for (const auto& args : commands) {
            // Only the write with two ports has more than 6 arguments (7, against 2, 5 and 4 for
            // the others).
            SCOPED_TRACE(args.front() + " " + kind.path + (args.size() > 6 ? ", two ports" : ""));
            // Run on another thread so the wait can be limited. The future's destructor waits for
            // that thread, so leaving the test early would not end a hang by itself.
            auto run = std::async(std::launch::async, [&] { return RunCli(dir_ / "cli", args); });
            if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                // Give a hanging open its writer, so the test ends instead of hanging too.
                const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                run.wait();
                close(unblock);
                FAIL() << "did not return within 5 s";
            }
            const CliResult r = run.get();
            EXPECT_EQ(r.exitCode, 3);
            EXPECT_NE(r.err.find(kind.err), std::string::npos) << r.err;
        }
    }
}

TEST_F(WriteToSim, CommandLineStatusAndExitCodes) {
    // One simulator for the whole table. Only the first case sends to it, so the comparison after
    // the loop also shows that the refused ones added nothing.
    SimProcess sim(dir_ / "sim", {});
    const std::string program = Write("program.bin", ProgramImage(Pattern(700, 10)));
    const std::string invalid = Write("invalid.bin", {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* lastLine;  // stdout
        // An empty text matches any stderr, so those rows check only the exit code and stdout.
        const char* err;       // part of stderr
    } cases[] = {
        {{"write", "--port", sim.device, program}, 0, "Writing...Done", ""},
        {{"write", "--port", sim.device, invalid}, 2, "Invalid flash file", ""},
        {{"write", "--port", sim.device, Path("gone.bin")}, 3, "", "gone.bin was not found."},
        {{"write", "--port", Path("no-tty"), program}, 4, "Cannot open COM port", ""},
        {{"write", "--port", sim.device}, 1, "", "FILE"},
        {{"write", "--simulate", "--quiet", program},
         0,
         "Writing...Done",
         "received all 708 bytes, identical to the image."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult r = RunCli(dir_ / "cli", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.LastLine(), c.lastLine);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The 708 bytes of the one good write: 700 of pattern and the 8 byte header.
    EXPECT_EQ(sim.Received(), ReadFile(program));
}

TEST_F(WriteToSim, OptionsAndTheImageGoInAnyOrder) {
    const std::string image = Write("program.bin", ProgramImage(Pattern(300, 12)));
    const std::string a = Path("no-tty-a"), b = Path("no-tty-b"), report = Path("report.jsonl");
    // Each a write to ports that cannot be opened: parsed right, it ends with exit 4 and one
    // record per port given.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> ports;
    } writes[] = {
        {{"write", "--quiet", "--port", a, image, "--report", report}, {a}},
        {{"write", "--quiet", "--report", report, image, "--port", a}, {a}},
        {{"write", image, "--port", a, "--quiet", "--report", report}, {a}},
        {{"write", "--port", a, image, "--port", b, "--report", report, "-q"}, {a, b}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(testing::PrintToString(w.args));
        // Removed before each run, so the records counted below come from this command line alone.
        std::filesystem::remove(report);
        const CliResult r = RunCli(dir_ / "cli", w.args);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        const std::vector<std::string> lines = Lines(ReadText(report));
        std::vector<std::string> ports;  // in the order the writes ended
        for (const std::string& line : lines) {
            const auto record = nlohmann::json::parse(line);
            ports.push_back(record.at("port"));
            EXPECT_EQ(record.at("image"), image);
        }
        // Two ports may finish in either order, so the names are sorted before comparing; the
        // expected lists must be in sorted order too.
        std::sort(ports.begin(), ports.end());
        EXPECT_EQ(ports, w.ports);
    }
    // A station's line, whatever its order, gives the same settings.
    const std::vector<std::string> stations[] = {
        {"station", "--port", "A=" + a, image, "--report", report},
        {"station", image, "--report", report, "--port", "A=" + a},
        {"station", "--report", report, "--port", "A=" + a, image},
    };
    for (const auto& line : stations) {
        SCOPED_TRACE(testing::PrintToString(line));
        std::vector<std::string> args = line;
        // Prints the settings the line was parsed into, which lets the three orders be compared
        // without a station running.
        args.push_back("--print-config");
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The output keeps its own order, image and then port, whatever the order of the
        // arguments, so one expected text serves all three lines.
        EXPECT_NE(r.out.find("image = \"" + image + "\"\nport = [\"A=" + a + "\"]\n"),
                  std::string::npos)
            << r.out;
    }
    // A positional that is neither the image nor an option's value is refused by its name.
    const std::string extra = Path("extra.bin");
    // The extra path comes after the image where the command takes one; doctor takes none, so
    // there the first is already too many. Neither extra.bin nor key.pem is created: the line must
    // be refused before any file is looked for.
    const std::vector<std::string> refused[] = {
        {"write", "--port", a, image, extra},
        {"write", "--port", a, image, "--port", b, extra},
        {"station", "--port", "A=" + a, image, extra, "--print-config"},
        {"doctor", "--port", a, extra},
        {"release", "check", "--key", Path("key.pem"), image, extra},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, 1);
        // The message must name extra.bin, which shows that the surplus argument was picked out
        // and not the image before it.
        EXPECT_NE(r.err.find("not expected: " + extra), std::string::npos) << r.err;
    }
}
