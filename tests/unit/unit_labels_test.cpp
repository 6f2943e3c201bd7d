// The rules of scanned labels at the station: which scans are refused, and in what order the
// queued ones are handed out.
#include <gtest/gtest.h>

#include "records/unit_label.h"
#include "station/unit_labels.h"

namespace zorvane {
namespace {

// One step of a scanning session: a scan (its refusal expected, empty when it is queued), a write
// started with the oldest label (which is expected), or the end of the write of a label.
struct Step {
    enum { Scan, Take, Pass, Fail } kind;
    std::string label;
    std::string expected;  // Scan: the refusal; Take: unused
};

struct Session {
    const char* name;
    std::string pattern;  // empty: none
    bool repeat;
    std::vector<Step> steps;
    std::vector<std::string> queued;  // at the end
};

TEST(UnitLabels, ScansAreQueuedOrRefusedByTheRules) {
    const std::string sn = "^SN[0-9]{8}$";
    const std::string control = "A unit's label cannot hold control characters.";
    const std::string notText = "A unit's label must be UTF-8 text.";
    const std::string tooLong = "A unit's label cannot be longer than 128 bytes.";
    const Session sessions[] = {
        {"labels go out in the order scanned",
         "",
         false,
         {{Step::Scan, "A", ""},
          {Step::Scan, "B", ""},
          {Step::Take, "A", ""},
          {Step::Scan, "C", ""},
          {Step::Take, "B", ""}},
         {"C"}},
        {"a label that does not match the pattern",
         sn,
         false,
         {{Step::Scan, "SN2024011",
           "Label SN2024011 refused: it does not match --unit-pattern " + sn + "."},
          {Step::Scan, "xSN20240117",
           "Label xSN20240117 refused: it does not match --unit-pattern " + sn + "."},
          {Step::Scan, "SN20240117", ""}},
         {"SN20240117"}},
        {"the pattern matches the whole label, not a part",
         "SN[0-9]+",
         false,
         {{Step::Scan, "SN12 ", "Label SN12  refused: it does not match --unit-pattern SN[0-9]+."},
          {Step::Scan, "SN12", ""}},
         {"SN12"}},
        {"control characters and bytes that are no UTF-8 text, shown escaped",
         "",
         false,
         {{Step::Scan, "SN\t1", "Scan SN\\x091 refused: " + control},
          {Step::Scan, "SN\x1b[2J", "Scan SN\\x1b[2J refused: " + control},
          {Step::Scan, std::string("SN1\0X", 5), "Scan SN1\\x00X refused: " + control},
          {Step::Scan, "SN\x7f", "Scan SN\\x7f refused: " + control},
          {Step::Scan,
           "SN\xc2\x9b"
           "1",
           "Scan SN\\u009b1 refused: " + control},
          {Step::Scan, "SN\xc2\x80", "Scan SN\\u0080 refused: " + control},
          {Step::Scan, "SN\xc2\x9f", "Scan SN\\u009f refused: " + control},
          {Step::Scan,
           "SN\x9b"
           "1",
           "Scan SN\\x9b1 refused: " + notText},
          {Step::Scan,
           "SN\xff"
           "4",
           "Scan SN\\xff4 refused: " + notText},
          {Step::Scan,
           "SN\xfe"
           "4",
           "Scan SN\\xfe4 refused: " + notText},
          {Step::Scan, "SN\xc0\xaf", "Scan SN\\xc0\\xaf refused: " + notText},  // overlong /
          {Step::Scan, "SN\xed\xa0\x80",
           "Scan SN\\xed\\xa0\\x80 refused: " + notText},  // surrogate
          {Step::Scan, "SN\xf4\x90\x80\x80", "Scan SN\\xf4\\x90\\x80\\x80 refused: " + notText},
          {Step::Scan, "SN\xe2\x82", "Scan SN\\xe2\\x82 refused: " + notText},  // cut short
          {Step::Scan, "\\\x1b", "Scan \\\\\\x1b refused: " + control},
          {Step::Scan, "SN-\xc2\xa0\xe2\x82\xac\xf0\x9f\x94\xa7", ""}},  // NBSP, euro, emoji
         {"SN-\xc2\xa0\xe2\x82\xac\xf0\x9f\x94\xa7"}},
        {"the bound on a label's length, with and without a pattern",
         "",
         false,
         {{Step::Scan, std::string(128, 'A'), ""},
          {Step::Scan, std::string(129, 'A'),
           "Scan " + std::string(129, 'A') + " refused: " + tooLong},
          {Step::Scan, std::string(30000, 'A'),
           "Scan " + std::string(256, 'A') + "... refused: " + tooLong}},
         {std::string(128, 'A')}},
        {"a 30 kB label against a pattern",
         "[A-Z0-9]+",
         false,
         {{Step::Scan, std::string(30000, 'A'),
           "Scan " + std::string(256, 'A') + "... refused: " + tooLong},
          {Step::Scan, std::string(64, '7') + std::string(64, 'A'), ""}},
         {std::string(64, '7') + std::string(64, 'A')}},
        {"a double scan, and the same label while it waits",
         "",
         false,
         {{Step::Scan, "A", ""},
          {Step::Scan, "A", "Label A refused: scanned twice; it already waits for a board."},
          {Step::Scan, "B", ""},
          {Step::Scan, "A", "Label A refused: scanned twice; it already waits for a board."}},
         {"A", "B"}},
        {"a double scan, even with --unit-repeat",
         "",
         true,
         {{Step::Scan, "A", ""},
          {Step::Scan, "A", "Label A refused: scanned twice; it already waits for a board."}},
         {"A"}},
        {"a unit being written, then written",
         "",
         false,
         {{Step::Scan, "A", ""},
          {Step::Take, "A", ""},
          {Step::Scan, "A", "Label A refused: unit A is being written."},
          {Step::Pass, "A", ""},
          {Step::Scan, "A",
           "Label A refused: unit A was already written in this run (--unit-repeat writes a unit "
           "again)."}},
         {}},
        {"a unit whose write failed may be written again",
         "",
         false,
         {{Step::Scan, "A", ""},
          {Step::Take, "A", ""},
          {Step::Fail, "A", ""},
          {Step::Scan, "A", ""}},
         {"A"}},
        {"--unit-repeat writes a unit again",
         "",
         true,
         {{Step::Scan, "A", ""},
          {Step::Take, "A", ""},
          {Step::Scan, "A", ""},
          {Step::Take, "A", ""},
          {Step::Pass, "A", ""},
          {Step::Pass, "A", ""},
          {Step::Scan, "A", ""}},
         {"A"}},
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.name);
        std::shared_ptr<const UnitPattern> pattern;
        if (!s.pattern.empty()) {
            std::string error;
            pattern = UnitPattern::Make(s.pattern, error);
            ASSERT_TRUE(pattern) << error;
        }
        UnitLabels labels(pattern, s.repeat);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = s.steps[i];
            switch (step.kind) {
                case Step::Scan:
                    EXPECT_EQ(labels.Scan(step.label), step.expected);
                    break;
                case Step::Take:
                    ASSERT_GT(labels.Queued(), 0u);
                    EXPECT_EQ(labels.Take(), step.label);
                    labels.Started(step.label);
                    break;
                case Step::Pass:
                case Step::Fail:
                    labels.Ended(step.label, step.kind == Step::Pass);
                    break;
            }
        }
        EXPECT_EQ(labels.Drop(), s.queued);
        EXPECT_EQ(labels.Queued(), 0u);
    }
}

// Patterns whose backtracking match takes time exponential in the label, against labels of 31 to
// 40 characters that make it backtrack: refused at once (a backtracking engine takes minutes
// to years on each; only the test's outer timeout would end it), and still matched where they
// match.
TEST(UnitLabels, CatastrophicPatternsAnswerAtOnce) {
    struct Case {
        std::string pattern;
        std::string tail;     // after the run of a's: makes the label miss
        std::string matches;  // a label the pattern takes
    } cases[] = {{"(a+)+$", "b", "aaaa"}, {"(a|aa)*b", "", "aaab"}, {"(a*)*c", "!", "aac"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string error;
        UnitLabels labels(UnitPattern::Make(c.pattern, error), false);
        ASSERT_TRUE(error.empty()) << error;
        for (size_t n = 31; n <= 40; ++n) {
            const std::string label = std::string(n, 'a') + c.tail;
            EXPECT_EQ(
                labels.Scan(label),
                "Label " + label + " refused: it does not match --unit-pattern " + c.pattern + ".");
        }
        EXPECT_EQ(labels.Scan(c.matches), "");
        EXPECT_EQ(labels.Drop(), std::vector<std::string>{c.matches});
    }
}

// A pattern RE2 cannot take, or one that needs what it lacks, is refused by name.
TEST(UnitLabels, APatternThatIsNoRegularExpressionIsRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"SN[0-9", "--unit-pattern SN[0-9: not a valid regular expression (missing ]: [0-9)"},
        {"(SN)\\1",
         "--unit-pattern (SN)\\\\1: not a valid regular expression (invalid escape "
         "sequence: \\\\1)"},
        {"SN(?=1)",
         "--unit-pattern SN(?=1): not a valid regular expression (invalid perl operator: "
         "(?=)"},
        {"a{2000}",
         "--unit-pattern a{2000}: not a valid regular expression (invalid repetition "
         "size: {2000})"},
        {"SN\x1b\xff", "--unit-pattern SN\\x1b\\xff: not a valid regular expression ("},
    };
    for (const auto& [pattern, start] : cases) {
        SCOPED_TRACE(pattern);
        std::string error;
        EXPECT_EQ(UnitPattern::Make(pattern, error), nullptr);
        EXPECT_EQ(error.rfind(start, 0), 0u) << error;
        EXPECT_NE(error.find("RE2's, without back-references or look-around"), std::string::npos);
    }
}

TEST(UnitLabels, ALineLosesItsLineEndOnly) {
    const std::pair<std::string, std::string> cases[] = {{"SN1\n", "SN1"},
                                                         {"SN1\r\n", "SN1"},
                                                         {"SN1", "SN1"},
                                                         {" SN 1 \r\n", " SN 1 "},
                                                         {"\r\n", ""}};
    for (const auto& [line, label] : cases) {
        EXPECT_EQ(LabelOfLine(line), label);
    }
}

// The bytes a scanner sends, split into lines: by LF alone on standard input, by CR, LF or both on
// a scanner's own port; a NUL stays in its line, and a line far too long is kept only as far as
// shows it too long, however long it goes on.
TEST(UnitLabels, ScannedBytesAreSplitIntoLines) {
    const std::string kept(2 * kUnitLabelMaxBytes + 1, 'x');
    struct Case {
        const char* ends;
        std::string bytes;
        std::vector<std::string> lines;
        std::string rest;  // the unfinished line at the end
    } cases[] = {
        {"\n", "SN1\nSN2\r\nSN3", {"SN1", "SN2\r"}, "SN3"},
        {"\r\n", "SN1\rSN2\nSN3\r\nSN4", {"SN1", "SN2", "SN3", ""}, "SN4"},
        {"\r\n", std::string("S\0N\r", 4), {std::string("S\0N", 3)}, ""},
        {"\r\n", std::string(100000, 'x') + "\rSN5\r", {kept, "SN5"}, ""},
        {"\r\n", "SN6", {}, "SN6"},
    };
    for (const Case& c : cases) {
        ScannedLines scanned(c.ends);
        std::vector<std::string> lines;
        std::string line;
        for (const char byte : c.bytes) {
            if (scanned.Add(byte, line)) {
                lines.push_back(line);
            }
        }
        EXPECT_EQ(lines, c.lines) << c.bytes.substr(0, 40);
        EXPECT_EQ(scanned.TakeRest(), c.rest);
    }
    ScannedLines scanned("\r\n");
    std::string line;
    for (const char byte : std::string("PART")) {
        scanned.Add(byte, line);
    }
    scanned.Drop();
    for (const char byte : std::string("SN7\r")) {
        scanned.Add(byte, line);
    }
    EXPECT_EQ(line, "SN7") << "a dropped line never joins the next";
}

}  // namespace
}  // namespace zorvane
