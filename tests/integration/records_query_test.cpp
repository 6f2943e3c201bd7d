// zorvane-cli records over a fixture that holds lines of every record version, a torn line, a line
// that is not JSON and JSON that is not a record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "integration/sim_process.h"
#include "support/lines.h"
#include "support/test_files.h"

using namespace testing_support;

namespace {

// The path is set at build time through a macro. The tests depend on the exact content and line
// order of this file, so a line added or moved there changes the line numbers, warnings and totals
// expected below.
const std::string FIXTURE = ZORVANE_RECORDS_FIXTURE;
// The hash of the fw-2.2.bin writes, which are seven of the fixture's nine records, so filtering
// by it alone still leaves both passed and failed rows from several bays.
const std::string SHA_B = "5c1f0e3b2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b";

// The fixture's lines by their number, from 1.
std::string FixtureLine(size_t number) {
    // The file is read again on each call. A number past the end, or 0, which wraps round to a
    // huge index, makes at() throw, so a wrong number in a case fails the test instead of
    // comparing with nothing.
    return Lines(ReadText(FIXTURE)).at(number - 1);
}

std::string Warnings(const std::string& file) {
    return file + ":7: skipped, not JSON (a torn or damaged line)\n" + file +
           ":8: skipped, not JSON (a torn or damaged line)\n" + file +
           ":9: skipped, not a record\n";
}

}  // namespace

class RecordsCommand : public TempDirTest {};

TEST_F(RecordsCommand, FiltersGiveTheMatchingLinesAsTheyStand) {
    // Several filters in one case must all hold for a line. The same plain date given to --since
    // and to --until splits the nine records into 3 to 12 and 1 to 2 with no overlap, so a date
    // stands for the start of its day. The hash in upper case must find the record that the
    // summary lists in lower case.
    const struct {
        std::vector<std::string> args;
        std::vector<size_t> lines;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 10, 11, 12}},
        {{"--unit", "SN20240117"}, {4, 5}},
        {{"--sha256", "ECA2149D7E4E402666F522F5419CB2F3DAE7659E19B1B0FC26E49AF01C23ED7E"}, {1}},
        {{"--bay", "A1"}, {4, 5, 12}},
        {{"--bay", "/dev/ttyPLC1"}, {1, 3}},  // before bays had names: the port
        {{"--bay", "/dev/ttyUSB1"}, {6}},
        {{"--since", "2025-06-02"}, {3, 4, 5, 6, 10, 11, 12}},
        {{"--until", "2025-06-02"}, {1, 2}},
        {{"--since", "2025-06-02T08:14:03.512Z", "--until", "2025-06-02T11:00:00Z"}, {4, 5, 6}},
        {{"--failed"}, {2, 3, 4, 11}},
        {{"--failed", "--sha256", SHA_B, "--bay", "A2"}, {11}},
        {{"--unit", "SN20240199"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"records", FIXTURE, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = RunCli(dir_, args);
        // A filter that matches nothing is still a success: the last case expects exit code 0 and
        // empty output.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string expected;
        // The expected text is made of the fixture's own lines, so a record that was parsed and
        // written out again with other spacing or key order would fail.
        for (size_t line : c.lines) {
            expected += FixtureLine(line) + "\n";
        }
        EXPECT_EQ(r.out, expected);
    }
    // Every line read is judged: the ones that are not records are named on stderr.
    const CliResult all = RunCli(dir_, {"records", FIXTURE, "--json"});
    EXPECT_EQ(all.err, Warnings(FIXTURE));
}

TEST_F(RecordsCommand, TableWithColumnsSizedToTheirContent) {
    // The time limit is one millisecond after the last expected row, so that row is included.
    // Without --json or --summary the command prints the table.
    const CliResult r = RunCli(
        dir_, {"records", FIXTURE, "--sha256", SHA_B, "--until", "2025-06-02T09:00:00.001Z"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A column is as wide as its longest cell or heading, with two spaces between columns, and
    // SECONDS is aligned to the right. A record without a unit shows "-", and one without a bay
    // shows its port.
    EXPECT_EQ(r.out,
              "TIME                      BAY           UNIT        IMAGE       RESULT           "
              "SECONDS\n"
              "2025-06-01T23:59:59.999Z  /dev/ttyPLC2  -           fw-2.2.bin  failed (exit 5)    "
              "2.118\n"
              "2025-06-02T08:14:03.512Z  A1            SN20240117  fw-2.2.bin  failed (exit 5)    "
              "1.504\n"
              "2025-06-02T08:15:10.000Z  A1            SN20240117  fw-2.2.bin  passed             "
              "0.270\n"
              "2025-06-02T09:00:00.000Z  /dev/ttyUSB1  -           fw-2.2.bin  passed             "
              "0.268\n");
}

// A name may hold any character that JSON can escape; the table shows control characters (C0,
// DEL, C1) by their escapes, so a line end or a terminal's escape in a name neither breaks the
// table nor reaches the terminal. --json gives the line as it stands.
TEST_F(RecordsCommand, TableShowsControlCharactersEscaped) {
    // In a raw string the backslashes reach the file as JSON escapes, so the control characters
    // exist only once the command has parsed the line. Keys such as host and kind are absent, and
    // the line still counts as a record.
    const std::string line =
        R"({"time":"2025-06-02T08:14:03Z","port":"p\u001b]0;x\u0007","image":"a\nb\u009b31m",)"
        R"("sha256":null,"status":"s","exit":0,"seconds":1,"unit":"u\tx\u007fé\u0080\u00a0"})";
    const std::string file = Write("control.jsonl", std::vector<uint8_t>(line.begin(), line.end()));
    const CliResult r = RunCli(dir_, {"records", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Widths count characters after escaping, not bytes: the unit takes 18 columns although é and
    // U+00A0 are two bytes each in UTF-8. U+00A0 comes right after the C1 range and so stays as it
    // is.
    EXPECT_EQ(r.out,
              "TIME                  BAY            UNIT                IMAGE"
              "            RESULT  SECONDS\n"
              "2025-06-02T08:14:03Z  p\\x1b]0;x\\x07  u\\x09x\\x7fé\\u0080\u00a0  "
              "a\\x0ab\\u009b31m  passed    1.000\n");
    const CliResult json = RunCli(dir_, {"records", file, "--json"});
    EXPECT_EQ(json.out, line + "\n");
}

TEST_F(RecordsCommand, SummaryPerImageAndBayWithFirstPassYield) {
    const CliResult r = RunCli(dir_, {"records", FIXTURE, "--summary"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, Warnings(FIXTURE));
    // Yield is first passes over units: 3 of 7 gives 42.9%. SN20240117 failed and then passed, so
    // it is one unit without a first pass, and a record without a unit counts as a unit of its
    // own. The bay rows add up to 8 units and 4 first passes but "all" has 7 and 3, because a unit
    // written at two bays counts once in each bay's row and once overall.
    EXPECT_EQ(Lines(r.out),
              std::vector<std::string>({
                  "IMAGE (SHA-256)                                                   NAME        "
                  "WRITTEN  PASSED  FAILED  UNITS  FIRST-PASS   YIELD",
                  "eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e  fw-2.1.bin  "
                  "      1       1       0      1           1  100.0%",
                  "5c1f0e3b2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b  fw-2.2.bin  "
                  "      7       4       3      5           2   40.0%",
                  "(not read)                                                        fw-2.3.bin  "
                  "      1       0       1      1           0    0.0%",
                  "",
                  "BAY           WRITTEN  PASSED  FAILED  UNITS  FIRST-PASS   YIELD",
                  "/dev/ttyPLC1        2       1       1      2           1   50.0%",
                  "/dev/ttyPLC2        1       0       1      1           0    0.0%",
                  "A1                  3       2       1      2           1   50.0%",
                  "/dev/ttyUSB1        1       1       0      1           1  100.0%",
                  "A2                  2       1       1      2           1   50.0%",
                  "all                 9       5       4      7           3   42.9%",
              }));
}

// Files in order, the standard input among them; a file that cannot be opened (or a folder) stops
// the command before it prints anything, and a malformed time is a usage error.
TEST_F(RecordsCommand, FilesStdinAndErrors) {
    const std::string out = Path("out"), err = Path("err");
    const int in = open(FIXTURE.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const pid_t pid = SpawnProgram(
        {BinDir() + "/zorvane-cli", "records", "--json", "--unit", "SN20240117", "-", FIXTURE}, out,
        err, in);
    close(in);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(err);
    // The standard input and the named file hold the same fixture, so the two matching lines come
    // out once for each source.
    const std::string twice = FixtureLine(4) + "\n" + FixtureLine(5) + "\n";
    EXPECT_EQ(ReadText(out), twice + twice);

    const struct {
        std::string file;
        std::string why;
    } unreadable[] = {
        {Path("missing.jsonl"), "No such file or directory"},
        {dir_.string(), "Is a directory"},
    };
    for (const auto& c : unreadable) {
        for (const char* format : {"--summary", "--json"}) {
            // The readable fixture comes first on purpose: empty output then shows that its
            // records were not printed before the second file failed to open.
            const CliResult r = RunCli(dir_, {"records", FIXTURE, c.file, format});
            EXPECT_EQ(r.exitCode, 3) << format;
            EXPECT_EQ(r.out, "") << format;
            EXPECT_EQ(r.err, "Cannot open the records file " + c.file + ": " + c.why + ".\n");
        }
    }

    // The first has no Z, the second names a day that June does not have, and the third is no time
    // at all.
    for (const char* time : {"2025-06-02T08:14:03", "2025-06-31", "yesterday"}) {
        const CliResult r = RunCli(dir_, {"records", FIXTURE, "--since", time});
        EXPECT_EQ(r.exitCode, 1) << time;
        EXPECT_NE(r.err.find("not a UTC time"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}
