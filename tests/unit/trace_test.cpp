// The wire trace's open line: the settings applied, or the calls the device refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "cli/trace.h"
#include "support/test_files.h"

using namespace zorvane;

namespace {

// A port without a device behind it: writes succeed, reads succeed with no bytes, and Setup
// returns what the test case put in. The trace's open line can thus be checked for settings and
// refusals that real hardware would rarely give on demand.
class PortWithSetup final : public SerialPort {
  public:
    explicit PortWithSetup(PortSetup setup) : setup_(std::move(setup)) {}
    void PurgeInput() override {}
    bool WritePort(const uint8_t*, size_t) override { return true; }
    bool ReadPort(uint8_t*, size_t, size_t& count) override {
        count = 0;
        return true;
    }
    void ClosePort() override {}
    PortSetup Setup() const override { return setup_; }

  private:
    PortSetup setup_;
};

}  // namespace

class TraceOpenLine : public TempDirTest {};

TEST_F(TraceOpenLine, ShowsAppliedOrRefusedSettings) {
    // expected is compared as a prefix. The case with two refused calls stops at the opening
    // parenthesis, because the system's text for code 87 differs between platforms.
    struct Case {
        const char* name;
        PortSetup setup;
        const char* expected;  // the open line without its time and duration
    } cases[] = {
        {"all applied",
         {{}, "low_latency=on"},
         "open /dev/ttyX baud=38400 data=8 stop=1 parity=kept flow=kept interval=10ms total=2000ms "
         "low_latency=on"},
        {"line settings refused",
         {{{"tcsetattr", EINVAL}}, "low_latency=unsupported"},
         "open /dev/ttyX tcsetattr failed error=22 (Invalid argument) interval=10ms total=2000ms "
         "low_latency=unsupported"},
        {"two calls refused",
         {{{"SetCommConfig", 87}, {"SetCommTimeouts", 5}}, ""},
         "open /dev/ttyX SetCommConfig failed error=87 ("},
        {"a raw network port: the server's line",
         {{}, "nodelay=on", false},
         "open /dev/ttyX line=set-by-server interval=10ms total=2000ms nodelay=on"},
        {"a setting the server answered otherwise",
         {{{"SET-BAUDRATE", 0, "server answered 9600"}}, "nodelay=on"},
         "open /dev/ttyX SET-BAUDRATE failed error=0 (server answered 9600) interval=10ms "
         "total=2000ms nodelay=on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("trace.txt");
        {
            // The inner scope destroys the port and then the trace before the file is read, so the
            // check does not depend on when the trace flushes its output.
            auto trace = cli::WireTrace::Create(path);
            ASSERT_TRUE(trace);
            const PortSetup setup = c.setup;
            // The opener passed in stands for the real one and ignores its arguments. The name and
            // the 2000 given here are what the line shows as /dev/ttyX and total=2000ms.
            auto port = trace->OpenPort("/dev/ttyX", 2000, nullptr,
                                        [&](const std::string&, uint32_t, PortOpenFailure*) {
                                            return std::make_unique<PortWithSetup>(setup);
                                        });
            ASSERT_TRUE(port);
        }
        std::ifstream in(path);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        // Drops everything up to the first space, which is the time and varies from run to run.
        const std::string text = line.substr(line.find(' ') + 1);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
        // The baud rate may appear only if no call was refused and the port has line settings of
        // its own. One refused call is enough to leave it out, and so is lineSettings being false,
        // as for the raw network port.
        EXPECT_EQ(text.find("baud=") == std::string::npos,
                  !c.setup.refused.empty() || !c.setup.lineSettings)
            << text;
        // Covers refusals that the prefix does not reach: with SetCommConfig and SetCommTimeouts
        // both refused, the second must appear as "SetCommTimeouts failed error=5".
        for (const RefusedSetting& refused : c.setup.refused) {
            EXPECT_NE(
                text.find(refused.call + " failed error=" + std::to_string(refused.systemCode)),
                std::string::npos)
                << text;
        }
    }
}

TEST_F(TraceOpenLine, ShowsWhyAPortDidNotOpen) {
    const std::string path = Path("trace.txt");
    {
        auto trace = cli::WireTrace::Create(path);
        ASSERT_TRUE(trace);
        PortOpenFailure failure;
        // The opener reports failure as the trace expects it: details through the pointer, and a
        // null port as the result.
        auto port = trace->OpenPort(
            "rfc2217://plc:4000", 2000, &failure,
            [](const std::string&, uint32_t, PortOpenFailure* f) {
                *f = {PortError::ConnectionRefused, 111, "plc port 4000 refused the connection"};
                return std::unique_ptr<SerialPort>();
            });
        EXPECT_FALSE(port);
    }
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Cuts out the text between the time and the duration. With the first space at s and " took="
    // at t, it starts at s + 1 and is t - s - 1 characters long. Unlike the prefix test above,
    // this compares the whole text, so a failed open must show no interval or total.
    EXPECT_EQ(line.substr(line.find(' ') + 1, line.find(" took=") - line.find(' ') - 1),
              "open rfc2217://plc:4000 failed error=111 (plc port 4000 refused the connection)");
}
