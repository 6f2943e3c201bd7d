// The rules of scanned labels at the station: which scans are refused, and in what order the
// queued ones are handed out.
#include <gtest/gtest.h>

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
        {"control characters",
         "",
         false,
         {{Step::Scan, "SN\t1", "Scan refused: A unit's label cannot hold control characters."},
          {Step::Scan, "SN\x1b[2J",
           "Scan refused: A unit's label cannot hold control characters."}},
         {}},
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
        std::optional<std::regex> pattern;
        if (!s.pattern.empty()) {
            std::regex made;
            std::string error;
            ASSERT_TRUE(MakeUnitPattern(s.pattern, made, error)) << error;
            pattern = made;
        }
        UnitLabels labels(pattern, s.pattern, s.repeat);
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

TEST(UnitLabels, APatternThatIsNoRegularExpressionIsRefused) {
    std::regex pattern;
    std::string error;
    EXPECT_FALSE(MakeUnitPattern("SN[0-9", pattern, error));
    EXPECT_EQ(error.rfind("--unit-pattern SN[0-9: not a valid regular expression (", 0), 0u)
        << error;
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

}  // namespace
}  // namespace zorvane
