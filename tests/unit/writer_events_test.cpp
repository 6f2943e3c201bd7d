/*
 * Checks the one-line JSON form in which a writer reports to its parent, and what the parent makes
 * of a writer that has ended. FormatEvent turns an event into a line and ParseEvent turns the line
 * back, or gives an empty optional when it is no event. The tests take the two together, then each
 * alone, since the other end may be another build. The last test combines the reported exit code
 * with the way the process ended to get the final code, the reason and whether the writer died.
 */
#include <gtest/gtest.h>

#include <set>

#include "multiwrite/writer_events.h"

using namespace zorvane;

namespace {

ImagePlan Plan(ImageKind kind, uint32_t bytes, uint32_t blocks, uint8_t command) {
    ImagePlan plan;
    plan.kind = kind;
    plan.byteCount = bytes;
    plan.blockCount = blocks;
    plan.blockCommand = command;
    return plan;
}

// Kept by hand: a status added to WriteStatus but not here escapes both the round trip and the
// check for distinct names, and neither would fail.
const WriteStatus ALL_STATUSES[] = {
    WriteStatus::InvalidImage, WriteStatus::CannotOpenPort,
    WriteStatus::Writing,      WriteStatus::UpdatingFirmware,
    WriteStatus::WritingError, WriteStatus::UpdatingFirmwareError,
    WriteStatus::WritingDone,  WriteStatus::UpdatingFirmwareDone,
};

}  // namespace

// What a writer says comes back the same on the other side, for every kind of event and for texts
// that need escaping.
TEST(WriterEvents, RoundTrip) {
    // Numbers sit at the edges of their fields: 0xFFFFFFFF for the counts, 0xFF for the command,
    // 2147483647 for an exit code, and 123456789012 ms, which needs more than 32 bits. One message
    // is itself the text of an exit event; its quotes must be escaped so that it comes back as a
    // message.
    std::vector<WriterEvent> events = {
        PlanEvent{Plan(ImageKind::Program, 700, 3, 0x11)},
        PlanEvent{Plan(ImageKind::Firmware, 65280, 256, 0x13)},
        PlanEvent{Plan(ImageKind::Program, 0, 0, 0)},
        PlanEvent{Plan(ImageKind::Firmware, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF)},
        BlockEvent{1, 0},
        BlockEvent{256, 123456789012},
        MessageEvent{""},
        MessageEvent{"There is no device /dev/ttyX. Serial ports on this machine:\n  /dev/ttyS0"},
        MessageEvent{"quotes \" and \\ back\\slashes, a tab\there, CR\r, bell\a, del\x7f"},
        MessageEvent{"Ger\xC3\xA4t \xE2\x80\x94 COM\xE2\x82\xAC"},  // UTF-8 as it is
        MessageEvent{"{\"event\":\"exit\",\"code\":0}"},
        StoppedEvent{"C:\\images\\fw \"1\".bin was not found."},
        ExitEvent{0},
        ExitEvent{6},
        ExitEvent{-1},
        ExitEvent{2147483647},
    };
    for (const WriteStatus status : ALL_STATUSES) {
        events.push_back(StatusEvent{status});
    }
    for (const WriterEvent& event : events) {
        const std::string line = FormatEvent(event);
        SCOPED_TRACE(line);
        // One event takes one line, so a line break inside a text has to leave as an escape; a raw
        // one would cut the event in two.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(ParseEvent(line), event);
    }
}

// The lines themselves are the contract between two builds of the program.
TEST(WriterEvents, Lines) {
    const struct {
        WriterEvent event;
        const char* line;
    } cases[] = {
        {PlanEvent{Plan(ImageKind::Firmware, 2756, 11, 0x13)},
         R"({"event":"plan","kind":"firmware","byteCount":2756,"blockCount":11,"blockCommand":19})"},
        {BlockEvent{3, 523}, R"({"event":"block","acknowledged":3,"elapsedMs":523})"},
        {StatusEvent{WriteStatus::UpdatingFirmwareDone},
         R"({"event":"status","status":"updating-firmware-done"})"},
        {StatusEvent{WriteStatus::CannotOpenPort},
         R"({"event":"status","status":"cannot-open-port"})"},
        {MessageEvent{"a \"b\"\n  c\x01"}, R"({"event":"message","text":"a \"b\"\n  c\u0001"})"},
        {StoppedEvent{"/tmp/fw.bin was not found."},
         R"({"event":"stopped","text":"/tmp/fw.bin was not found."})"},
        {ExitEvent{5}, R"({"event":"exit","code":5})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatEvent(c.event), c.line);
    }
}

// Every status has a name of its own in the format.
TEST(WriterEvents, StatusNamesAreDistinct) {
    std::set<std::string> lines;
    for (const WriteStatus status : ALL_STATUSES) {
        lines.insert(FormatEvent(StatusEvent{status}));
    }
    // Two statuses sharing a name would give the same line, which the set keeps once, leaving
    // fewer than eight.
    EXPECT_EQ(lines.size(), std::size(ALL_STATUSES));
}

TEST(WriterEvents, ReadsWhatOtherJsonWritersMightProduce) {
    const struct {
        const char* line;
        WriterEvent event;
    } cases[] = {
        {R"( { "event" : "exit" , "code" : 3 } )", ExitEvent{3}},
        {R"({"code":3,"event":"exit"})", ExitEvent{3}},
        {R"({"event":"exit","code":3,"reason":"no reply","extra":12})", ExitEvent{3}},
        {R"({"event":"message","text":"\u00e4\u20ac\/\b\f"})",
         MessageEvent{"\xC3\xA4\xE2\x82\xAC/\b\f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseEvent(c.line), c.event);
    }
}

// Lines that are no event stay text: the parent shows them as the writer printed them.
TEST(WriterEvents, RejectsWhatIsNoEvent) {
    const char* lines[] = {
        "",
        "Writing...Done",
        "block 3/11  768/2756 bytes",
        "{}",
        "{",
        R"({"event":"exit","code":5)",
        R"({"event":"exit","code":5}})",
        R"({"event":"exit","code":5} trailing)",
        R"({"event":"exit"})",
        R"({"event":"exit","code":"5"})",
        R"({"event":"exit","code":5.0})",
        R"({"event":"exit","code":99999999999})",
        R"({"event":"exit","code":-})",
        R"({"event":"exit","code":9223372036854775808})",
        R"({"event":"exit","code":-9223372036854775809})",
        R"({"event":"exit","code":1e2})",
        "{\"event\":\"message\",\"text\":\"not UTF-8 \xff\"}",
        R"({"event":"exit","code":true})",
        R"({"event":"start"})",
        R"({"event":3})",
        R"({"event":"status","status":"Writing...Done"})",
        R"({"event":"status","status":"done"})",
        R"({"event":"block","acknowledged":-1,"elapsedMs":0})",
        R"({"event":"block","acknowledged":1})",
        R"({"event":"plan","kind":"boot","byteCount":1,"blockCount":1,"blockCommand":17})",
        R"({"event":"plan","kind":"program","byteCount":1,"blockCount":1,"blockCommand":256})",
        R"({"event":"plan","kind":"program","byteCount":4294967296,"blockCount":1,"blockCommand":1})",
        R"({"event":"message","text":"unterminated})",
        R"({"event":"message","text":"raw
newline"})",
        R"({"event":"message","text":"bad \q escape"})",
        R"({"event":"message","text":"\u00g0"})",
        R"({"event":"message","text":"\ud800"})",
        R"({"event":"message","text":"\u00)",
        R"({"event":"message","text":["a"]})",
        R"({"event":"stopped"})",
        R"(["event","exit"])",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseEvent(line).has_value());
    }
}

// A writer that reported its exit code is taken at its word; one that did not (a crash) fails
// even when its process exited 0, and the operator is told why. One ended from outside before it
// reported failed its write, in the words its platform gives.
TEST(WriterEvents, ExitCodeOfAWriterThatEnded) {
    // Without a report, the text in the process's end decides. If there is some, the writer died
    // and the code is 5, whatever number the process left. If there is none, the process's code is
    // kept, except that 0 becomes 6 so that silence cannot pass for success.
    const struct {
        std::optional<int> reported;
        ProcessEnd process;
        int code;
        bool died;
        std::string why;
    } cases[] = {
        {0, {0, ""}, 0, false, ""},
        {5, {0, ""}, 5, false, ""},
        {5, {137, "was ended by signal 9 (SIGKILL)"}, 5, false, ""},
        {std::nullopt,
         {0, ""},
         6,
         false,
         "the writer ended without reporting its result (exit code 0)"},
        {std::nullopt,
         {1, ""},
         1,
         false,
         "the writer ended without reporting its result (exit code 1)"},
        {std::nullopt,
         {137, "was ended by signal 9 (SIGKILL)"},
         5,
         true,
         "the writer process was ended by signal 9 (SIGKILL)"},
        {std::nullopt,
         {-1073741819, "ended with exit code 0xC0000005"},
         5,
         true,
         "the writer process ended with exit code 0xC0000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Filled beforehand so that a stale reason would show: when the writer did report,
        // WriterExitCode has to empty it.
        std::string why = "left from before";
        EXPECT_EQ(WriterExitCode(c.reported, c.process, why), c.code);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(WriterDied(c.reported, c.process), c.died);
    }
}
