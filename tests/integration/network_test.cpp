// Writes through a real device server: ser2net on 127.0.0.1 in front of zorvane-sim's
// pseudo-terminal, by rfc2217:// and socket://.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>

#include "integration/private_hosts.h"
#include "integration/ser2net_process.h"
#include "integration/sim_process.h"
#include "link/port.h"
#include "support/elapsed.h"
#include "support/images.h"
#include "support/lines.h"
#include "support/test_files.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Runs one simulator and one ser2net at a time for the tests that need a single controller. Serve
// starts the pair and Stop ends it, so a loop that serves again calls Stop at the end of each
// pass. Tests that need more processes at once hold them as locals.
class NetworkPorts : public TempDirTest {
  protected:
    // A controller behind ser2net; the port's URL.
    std::string Serve(std::vector<std::string> simFlags, bool rfc2217,
                      const std::string& line = "38400n81") {
        // The simulator comes first because ser2net is configured with its device path. The new
        // object is built before the assignment destroys the old one, and both would use the same
        // directory, hence the Stop between two calls.
        sim_ = std::make_unique<SimProcess>(dir_ / "sim", std::move(simFlags));
        server_ = std::make_unique<Ser2netProcess>(
            dir_ / "ser2net",
            std::vector<Ser2netProcess::Connection>{{sim_->device, rfc2217, false, line}});
        return server_->Url(0);
    }
    // The server goes before the simulator whose device it serves.
    void Stop() {
        server_.reset();
        sim_.reset();
    }

    // Declared before server_ so that, when a failed ASSERT leaves a test before Stop, destruction
    // in reverse order still ends the server first.
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Ser2netProcess> server_;
};

TEST_F(NetworkPorts, ImagesArriveByteForByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* done;
        // Data blocks expected for the image. One more frame closes the write, so the 4 blocks of
        // the first program make 5 frames.
        uint32_t blocks;
    };
    // 0xFF is telnet's escape byte: over rfc2217 it travels doubled and the server halves it
    // again, while over socket it must go out single. An image of nothing but 0xFF shows a mistake
    // either way, as a changed image or a wrong frame count.
    const std::vector<Case> cases = {
        {"program", ProgramImage(Pattern(1000, 21)), "Writing...Done", 4},
        {"largest firmware, all 0xFF", FirmwareImage(std::vector<uint8_t>(65280, 0xFF)),
         "Updating firmware...Done", 256},
        {"program, all 0xAA", ProgramImage(std::vector<uint8_t>(3000, 0xAA)), "Writing...Done", 12},
    };
    for (const bool rfc2217 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rfc2217 ? "rfc2217: " : "socket: ") + c.name);
            const std::string url = Serve({"--once"}, rfc2217);
            const std::string image = Write("image.bin", c.image);
            const CliResult r = RunCli(dir_ / "cli", {"write", "--quiet", "--port", url, image});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.LastLine(), c.done);
            EXPECT_EQ(sim_->Received(), c.image);
            // Nothing but the frames reached the controller: no telnet bytes, no lost 0xFF.
            EXPECT_EQ(sim_->CountEvents("frame"), c.blocks + 1);
            EXPECT_EQ(sim_->CountEvents("dropped"), 0u);
            Stop();
        }
    }
}

TEST_F(NetworkPorts, Rfc2217SetsTheServersLineAndSocketLeavesIt) {
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "socket");
        // The server's line starts at 9600 baud with 2 stop bits.
        const std::string url = Serve({}, rfc2217, "9600n82");
        // Terminal settings belong to the device and not to a descriptor, so this second
        // descriptor reads what ser2net has set. O_NOCTTY keeps the device from becoming the
        // test's controlling terminal.
        const int other = open(sim_->device.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        zorvane::PortOpenFailure failure;
        auto port = zorvane::OpenPort(url, 2000, &failure);
        ASSERT_TRUE(port) << failure.detail;
        EXPECT_TRUE(port->Setup().refused.empty());
        // The port reports whether it sets the line itself: true for rfc2217, false for socket,
        // where the server's configuration decides.
        EXPECT_EQ(port->Setup().lineSettings, rfc2217);
        termios line{};
        ASSERT_EQ(tcgetattr(other, &line), 0);
        // The raw port's open ends at the connection; ser2net opens the device just after.
        const auto until = Clock::now() + std::chrono::seconds(20);
        // Only the raw port polls; for rfc2217 the single reading taken after the open must
        // already be right. If the time runs out, the loop just ends and the speed check below
        // fails.
        while (!rfc2217 && cfgetospeed(&line) != B9600 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(tcgetattr(other, &line), 0);
        }
        // Starting from 9600 with 2 stop bits, rfc2217 must end at 38400 with CSTOPB clear, and
        // socket must still show 9600 with CSTOPB set.
        EXPECT_EQ(cfgetospeed(&line), rfc2217 ? B38400 : B9600);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, !rfc2217);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        port->ClosePort();
        close(other);
        Stop();
    }
}

TEST_F(NetworkPorts, TraceShowsTheSameOperationsAsASerialPort) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(300, 22)));  // 2 blocks
    std::vector<std::string> frames;
    // The expected bytes come from the program's own frames command. What follows the first ": "
    // of each line is kept, which leaves the same hex text as the trace has for a write.
    for (const std::string& line : Lines(RunCli(dir_ / "frames", {"frames", image}).out)) {
        frames.push_back(line.substr(line.find(": ") + 2));
    }
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "socket");
        const std::string url = Serve({"--once"}, rfc2217);
        // Both passes use this path. The exact list of operations checked below also shows that
        // the second run's trace does not follow on from the first one's.
        const std::string trace = Path("wire.trace");
        const CliResult r =
            RunCli(dir_ / "cli", {"write", "--quiet", "--trace", trace, "--port", url, image});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> ops, written;
        for (const std::string& line : Lines(ReadText(trace))) {
            std::istringstream in(line);
            // The first field of a trace line is a number, read only to get to the operation's
            // name after it.
            long long at = 0;
            std::string op;
            in >> at >> op;
            ops.push_back(op);
            if (op == "open") {
                // Over rfc2217 the open line lists the settings the port asked for; over socket it
                // says that the server sets the line. The timeouts and nodelay are the same for
                // both.
                const std::string settings = rfc2217 ? " baud=38400 data=8 stop=1 parity=kept "
                                                       "flow=kept interval=10ms total=2000ms "
                                                     : " line=set-by-server interval=10ms "
                                                       "total=2000ms ";
                EXPECT_TRUE(Contains(line, "open " + url + settings + "nodelay=on took=")) << line;
            }
            if (op == "write") {
                // The frame as the writer sent it; the telnet layer below is not traced.
                const std::string hex = line.substr(line.find(" ok ") + 4);
                // Cuts off the timing, which differs from run to run: "... ok XX YY took=..."
                // leaves "XX YY".
                written.push_back(hex.substr(0, hex.find(" took=")));
            }
            if (op == "read") {
                // The controller's three-byte acknowledgement, the same for each block.
                EXPECT_TRUE(Contains(line, "read 3 AA 45 A1 took=")) << line;
            }
        }
        EXPECT_EQ(written, frames);
        // Each of the 2 blocks is a purge, a write and a read of its acknowledgement. The third
        // frame is written without a read after it, and the port is closed straight away.
        EXPECT_EQ(ops, (std::vector<std::string>{"open", "purge", "write", "read", "purge", "write",
                                                 "read", "purge", "write", "close"}));
        Stop();
    }
}

TEST_F(NetworkPorts, SilentControllerEndsAfterOneReadTimeout) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(700, 23)));
    const std::string url = Serve({"--no-ack"}, true);
    // The clock covers the whole run, with program start and connection, so the time can't come
    // out shorter than the read timeout itself.
    const auto t0 = Clock::now();
    const CliResult r = RunCli(dir_ / "cli", {"write", "--quiet", "--port", url, image});
    const double took = Since(t0);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.LastLine(), "Writing...Error");
    // The lower bound shows that the 2 s timeout was waited out, with 0.1 s of slack. The upper
    // one shows that the write gave up after it: each further attempt would add another 2 s.
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, GivesUpWithin(2.0));
    EXPECT_TRUE(Contains(r.err, "No reply from the controller on " + url +
                                    " within 2000 ms after block 0 was sent."))
        << r.err;
}

TEST_F(NetworkPorts, ConnectionThatDropsEndsTheWriteAtOnce) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(1500, 24)));  // 6 blocks
    const std::string reason =
        "hung up or went away while waiting for the acknowledgement of "
        "block 2";
    // ser2net ends while the write waits for block 2's acknowledgement: the kernel closes the
    // connection. Measured from the moment ser2net was killed.
    {
        const std::string url = Serve({"--ack-first", "2"}, true);
        // RunCli returns only when the command has ended, so it runs on another thread while this
        // one stops the server. The lambda refers to url and image; the future is destroyed before
        // them and its destructor waits for the thread, so leaving early at the ASSERT is sound.
        auto write = std::async(std::launch::async, [&] {
            return RunCli(dir_ / "cli", {"write", "--quiet", "--port", url, image});
        });
        const auto until = Clock::now() + std::chrono::seconds(15);
        // With two acknowledgements given, the third frame is block 2, which gets no answer. Once
        // it is counted, the writer has nothing left to do but wait for the reply.
        while (sim_->CountEvents("frame") < 3 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(sim_->CountEvents("frame"), 3u);
        // Taken before the kill, so the time spent in Kill counts too.
        const auto dropped = Clock::now();
        server_->Kill();
        const CliResult r = write.get();
        // Noticed, not waited out: sooner than the 2 s read timeout, and the message says so.
        EXPECT_LT(Since(dropped), 2.0);
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.LastLine(), "Writing...Error");
        EXPECT_TRUE(Contains(r.err, url + " " + reason)) << r.err;
        Stop();
    }
    // The controller hangs up after its second acknowledgement (once block 2 comes, at most
    // 500 ms later) and ser2net closes the connection: the write ends with the hang-up (the
    // message), well within the read timeout's bound.
    {
        const std::string url = Serve({"--hangup-after", "2"}, true);
        const auto t0 = Clock::now();
        // No second thread is needed here: the simulator hangs up by itself at the right block.
        // The time measured is that of the whole run, hence the wider bound than above.
        const CliResult r = RunCli(dir_ / "cli", {"write", "--quiet", "--port", url, image});
        EXPECT_LE(Since(t0), GivesUpWithin(2.0));
        // Shows that the simulator's own hang-up ended the write and not some other failure.
        EXPECT_EQ(sim_->CountEvents("hangup"), 1u);
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.LastLine(), "Writing...Error");
        EXPECT_TRUE(Contains(r.err, url + " " + reason)) << r.err;
        Stop();
    }
}

TEST_F(NetworkPorts, PortsThatCannotBeOpenedSayWhy) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 25)));
    // A port on which nothing listens: a raw accepter's, once its ser2net is gone.
    Serve({}, false);
    // Read before Stop, which destroys the server object.
    const uint16_t closedPort = server_->Port(0);
    Stop();
    // A raw TCP port taken for an RFC 2217 one: the server never answers the option.
    const std::string raw = Serve({}, false);
    // Keeps everything from "://" on and replaces only the scheme, so the same raw port is
    // addressed as an RFC 2217 one.
    const std::string rawAsRfc2217 = "rfc2217" + raw.substr(raw.find("://"));
    // The expected text for the unknown host ends at "(port 4000): " because the resolver's own
    // words follow, and they vary between systems. The .invalid domain is reserved and never
    // resolves.
    struct Case {
        std::string url;
        std::string err;  // part of stderr
        double maxSeconds;
    } cases[] = {
        // Refused: at once, sooner than the 5 s the other two wait out.
        {"rfc2217://127.0.0.1:" + std::to_string(closedPort),
         "Cannot open rfc2217://127.0.0.1:" + std::to_string(closedPort) + ": 127.0.0.1 port " +
             std::to_string(closedPort) + " refused the connection: Connection refused.",
         5.0},
        {"socket://no-such-host.invalid:4000",
         "Cannot open socket://no-such-host.invalid:4000: unknown host no-such-host.invalid "
         "(port 4000): ",
         GivesUpWithin(5.0)},
        {rawAsRfc2217,
         "the server at 127.0.0.1 port " + std::to_string(server_->Port(0)) +
             " did not answer the COM-PORT-OPTION within 5000 ms. Is it an RFC 2217 port? A raw "
             "TCP port is socket://HOST:PORT.",
         GivesUpWithin(5.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto t0 = Clock::now();
        const CliResult r = RunCli(dir_ / "cli", {"write", "--quiet", "--port", c.url, image});
        EXPECT_LE(Since(t0), c.maxSeconds);
        // A port that can't be opened gives 4, unlike the 5 of a write that fails on an open port.
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.LastLine(), "Cannot open COM port");
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    }
    // This simulator stands behind the raw port that was addressed as rfc2217, so the option
    // request sent there must not have been taken for a frame.
    EXPECT_EQ(sim_->CountEvents("frame"), 0u);
}

TEST_F(NetworkPorts, MalformedAddressIsAUsageErrorAndNothingIsOpened) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 26)));
    // A working port, named before the malformed one on the command line. A program that opened
    // ports while still reading its arguments would reach this one first.
    SimProcess local(dir_ / "local", {});
    // In turn: an unknown scheme, no port, a port above 65535 and no host.
    for (const std::string bad : {"tcp://127.0.0.1:4000", "rfc2217://127.0.0.1",
                                  "socket://127.0.0.1:70000", "socket://:4000"}) {
        SCOPED_TRACE(bad);
        const CliResult r =
            RunCli(dir_ / "cli", {"write", "--port", local.device, "--port", bad, image});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contains(r.err, bad + ": ")) << r.err;
        EXPECT_TRUE(Contains(r.err, "expected rfc2217://HOST:PORT or socket://HOST:PORT."))
            << r.err;
    }
    // Gives a frame sent by mistake time to be recorded before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(local.CountEvents("frame"), 0u);
}

TEST_F(NetworkPorts, FourControllersBehindOneServerAndOneLocal) {
    const std::vector<uint8_t> bytes = FirmwareImage(Pattern(2500, 0xF5));  // 11 blocks
    const std::string image = Write("fw.bin", bytes);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<Ser2netProcess::Connection> connections;
    for (int i = 0; i < 5; ++i) {
        sims.push_back(std::make_unique<SimProcess>(dir_ / ("sim" + std::to_string(i)),
                                                    std::vector<std::string>{"--once"}));
        // Simulators 0 to 3 stand behind the server, 0 and 2 by rfc2217 and 1 and 3 by socket.
        // Simulator 4 is used directly as a local port.
        if (i < 4) {
            connections.push_back({sims.back()->device, i % 2 == 0});
        }
    }
    Ser2netProcess server(dir_ / "ser2net", connections);
    // The local port stands in the middle, so results listed by kind of port rather than in
    // command-line order would not match.
    std::vector<std::string> ports = {server.Url(0), server.Url(1), sims[4]->device, server.Url(2),
                                      server.Url(3)};
    std::vector<std::string> args = {"write", "--quiet"};
    for (const std::string& port : ports) {
        args.insert(args.end(), {"--port", port});
    }
    args.push_back(image);
    const CliResult r = RunCli(dir_ / "cli", args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // The result rows are the last five lines, with at least one line before them. This also keeps
    // the index below from going under zero.
    ASSERT_GE(lines.size(), 6u);
    for (size_t i = 0; i < ports.size(); ++i) {
        const std::string& row = lines[lines.size() - 5 + i];
        SCOPED_TRACE(row);
        // True only if the row starts with the port. The space after it keeps a port number from
        // matching a longer one that begins with the same digits.
        EXPECT_EQ(row.rfind(ports[i] + " ", 0), 0u);
        EXPECT_TRUE(Contains(row, "Updating firmware...Done"));
    }
    // The simulator behind each entry of ports: entry 2 is the local device, simulator 4, so entry
    // 3 is the server's connection 2 with simulator 2.
    const size_t simOf[] = {0, 1, 4, 2, 3};
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i]);
        EXPECT_EQ(sims[simOf[i]]->Received(), bytes);
    }
}

// A device server's name that is ::1 before 127.0.0.1, the server on 127.0.0.1 alone: the port
// reaches it at the second address, and when no address answers says what each did.
TEST_F(NetworkPorts, EachAddressOfTheServersNameIsTried) {
    if (const std::string problem = PrivateHostsProblem(dir_); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const std::vector<std::string> wrapper =
        WithPrivateHosts(dir_, "::1 devserver\n127.0.0.1 devserver\n");
    const std::vector<uint8_t> program = ProgramImage(Pattern(500, 26));
    const std::string image = Write("p.bin", program);
    // The wrapper's arguments come first and the command-line program is an argument to them, so
    // it is named by its full path and started with RunProgram instead of RunCli.
    auto write = [&](const std::string& url) {
        std::vector<std::string> args = wrapper;
        args.insert(args.end(),
                    {BinDir() + "/zorvane-cli", "write", "--quiet", "--port", url, image});
        return RunProgram(dir_ / "cli", args);
    };
    const std::string url = Serve({"--once"}, false);
    // The last colon is the one before the port number; the first belongs to "://".
    const std::string port = url.substr(url.rfind(':') + 1);
    const CliResult written = write("socket://devserver:" + port);
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(sim_->Received(), program);
    Stop();
    // With the server gone, the same port refuses at both addresses, and the message must list
    // them in the order they were tried.
    const CliResult refused = write("socket://devserver:" + port);
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(Contains(refused.err,
                         "each address of devserver failed (::1: Connection refused; "
                         "127.0.0.1: Connection refused)"))
        << refused.err;
}
