// The station's settings file as TOML: a document TOML 1.0 calls invalid is refused as such before
// any key is looked at, a valid one is not, and each key's value must be of its option's kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "station/earlier_settings.h"
#include "station/station_config.h"
#include "support/settings_app.h"
#include "support/test_files.h"

using namespace zorvane;

namespace {

// Debian's golang-github-burntsushi-toml-dev carries the conformance suite's documents.
const std::filesystem::path kSuite =
    "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

std::vector<std::filesystem::path> Documents(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".toml") {
            found.push_back(entry.path());
        }
    }
    return found;
}

}  // namespace

class StationConfigTest : public TempDirTest {};

TEST_F(StationConfigTest, EveryInvalidDocumentOfTheConformanceSuiteIsRefusedAsNoTOML) {
    if (!std::filesystem::is_directory(kSuite / "invalid")) {
        GTEST_SKIP() << "golang-github-burntsushi-toml-dev is not installed: no " << kSuite;
    }
    const std::vector<std::filesystem::path> documents = Documents(kSuite / "invalid");
    EXPECT_GT(documents.size(), 200u);
    for (const auto& document : documents) {
        SettingsApp settings;
        const std::string error = settings.Read(document.string());
        // A key given twice is said as such; all else as the parser's reason.
        EXPECT_TRUE(error.find(": not valid TOML: ") != error.npos ||
                    error.find("\" is given again (first on line ") != error.npos)
            << document << ": " << error;
    }
}

TEST_F(StationConfigTest, ValidDocumentsOfTheConformanceSuiteAreJudgedOnlyByTheirKeys) {
    if (!std::filesystem::is_directory(kSuite / "valid")) {
        GTEST_SKIP() << "golang-github-burntsushi-toml-dev is not installed: no " << kSuite;
    }
    for (const auto& document : Documents(kSuite / "valid")) {
        if (document.filename() == "escape-esc.toml") {
            continue;  // "\e", new in TOML 1.1
        }
        SettingsApp settings;
        const std::string error = settings.Read(document.string());
        EXPECT_EQ(error.find("not valid TOML"), error.npos) << document << ": " << error;
    }
}

TEST_F(StationConfigTest, EachKeyTakesItsOptionsKindOnlyAndSaysWhere) {
    struct Case {
        std::string text;
        std::string error;  // after "FILE, "; empty: read
    } cases[] = {
        {"port = [\"A1=/dev/ttyS5\", \"A2=/dev/ttyS6\"]\nsettle = 0\nquiet = false\n", ""},
        {"port = \"A1=/dev/ttyS5\"\n", ""},
        {"\xef\xbb\xbfport = [\"A1=/dev/ttyS5\"]\n", ""},
        {"port = [\"A#1=/dev/ttyS5\"] # a comment\nsettle = 300\n", ""},
        {"port = [\"A1=/dev/ttyS5\", # first\n        \"A2=/dev/ttyS6\"]\n", ""},
        {"report = 'C:\\records\\line3.jsonl'\n", ""},
        {"port = 5\n", "line 1: \"port\" takes a list of strings, not an integer"},
        {"port = {A1 = \"/dev/ttyS5\"}\n", "line 1: \"port\" takes a list of strings, not a table"},
        {"port = [[\"A1=/dev/ttyS5\"]]\n",
         "line 1: \"port\" takes a list of strings: item 1 is a list"},
        {"port = [\"A1=/dev/ttyS5\",\n  7]\n",
         "line 2: \"port\" takes a list of strings: item 2 is an integer"},
        {"port = []\n", "line 1: \"port\" is an empty list"},
        {"port = [\"A1\"]\n\nport = [\"A2\"]\n",
         "line 3: \"port\" is given again (first on line 1)"},
        {"settle = \"200\"\n", "line 1: \"settle\" takes an integer, not a string"},
        {"settle = 2.5\n", "line 1: \"settle\" takes an integer, not a number with a fraction"},
        {"settle = 70000\n", "line 1: --settle: Value 70000 not in range 0 to 60000"},
        {"quiet = \"yes\"\n", "line 1: \"quiet\" takes true or false, not a string"},
        {"report = 5.0\n", "line 1: \"report\" takes a string, not a number with a fraction"},
        {"report = true\n", "line 1: \"report\" takes a string, not true or false"},
        {"report = 0x1F\n",
         "line 1: \"report\" takes a string, not an integer in hexadecimal, octal or binary"},
        {"report = \"a\\u0000b\"\n", "line 1: \"report\" holds a NUL character"},
        {"report = \"C:\\images\"\n", "line 1: not valid TOML: "},
        {"[report]\nx = 1\n", "line 1: unknown section [report]"},
        {"report.x = \"y\"\n", "line 1: unknown section [report]"},
        {"\n\nreprot = \"x\"\n", "line 3: unknown key \"reprot\""},
        {"port = [\"A1\"]\nsettle = 1\n\xef\xbb\xbf", "line 3: not valid TOML: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = Write("case" + std::to_string(++n) + ".toml",
                                       std::vector<uint8_t>(c.text.begin(), c.text.end()));
        SettingsApp settings;
        const std::string error = settings.Read(file);
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.rfind(file + ", " + c.error, 0), 0u) << error;
        }
    }
    SettingsApp settings;
    const std::string text = "port = [\"A#1=/dev/ttyS5\", # first\n \"A2=/dev/ttyS6\"]\n";
    ASSERT_EQ(settings.Read(Write("list.toml", std::vector<uint8_t>(text.begin(), text.end()))),
              "");
    EXPECT_EQ(settings.ports, (std::vector<std::string>{"A#1=/dev/ttyS5", "A2=/dev/ttyS6"}));
}

TEST_F(StationConfigTest, AHugeFileIsRefusedUnread) {
    const std::string file = Path("huge.toml");
    std::ofstream(file) << "report = \"" << std::string(2 * 1024 * 1024, 'x') << "\"\n";
    SettingsApp settings;
    EXPECT_EQ(settings.Read(file), file + " is larger than 1 MiB");
    EXPECT_EQ(settings.report, "");
}

// The earlier --print-config put strings between double quotes as they were, backslashes and all,
// and numbers bare: its files, recognised by their first line, are read as it meant them; the same
// lines without that first line are strict TOML.
TEST_F(StationConfigTest, FilesOfTheEarlierWriterAreReadAsItMeantThem) {
    const std::string earlier =
        "# zorvane-cli station settings: zorvane-cli station --config FILE\n"
        "# (the broker's password, if any, stays in the file mqtt-password-file names)\n";
    struct Case {
        std::string body;
        std::string key;      // the option read
        std::string earlier;  // its value in an earlier file, or an error from "line {N}: "
        std::string strict;   // the same in any other file; {N} is the body's line N
    } cases[] = {
        {"image = \"C:\\images\\fw.bin\"\n", "image", "C:\\images\\fw.bin",
         "line {1}: not valid TOML: "},
        {"report = \"C:\\records\"\n", "report", "C:\\records", "C:\recor" + std::string("ds")},
        {"report = \"C:\\new\\tab\\\"\n", "report", "C:\\new\\tab\\", "line {1}: not valid TOML: "},
        {"web = 8080\n", "web", "8080", "8080"},
        {"mqtt-user = 1234\n", "mqtt-user", "1234", "1234"},
        {"mqtt-user = -7\n", "mqtt-user", "-7", "-7"},
        {"mqtt-user = 007\n", "mqtt-user", "007", "line {1}: not valid TOML: "},
        {"mqtt-user = 1.50\n", "mqtt-user", "1.50",
         "line {1}: \"mqtt-user\" takes a string, not a number with a fraction"},
        {"mqtt-user = 0x1F\n", "mqtt-user", "0x1F",
         "line {1}: \"mqtt-user\" takes a string, not an integer in hexadecimal"},
        {"mqtt-user = true\n", "mqtt-user", "true",
         "line {1}: \"mqtt-user\" takes a string, not true or false"},
        {"mqtt-user = inf\n", "mqtt-user", "inf",
         "line {1}: \"mqtt-user\" takes a string, not a number with a fraction"},
        {"mqtt-user = 'x'\n", "mqtt-user", "x", "x"},
        {"mqtt-user = '\\'\n", "mqtt-user", "\\", "\\"},
        {"mqtt-user = '\"'\n", "mqtt-user", "\"", "\""},
        {"mqtt-user = '''\n", "mqtt-user", "'", "line {1}: not valid TOML: "},
        {"report = 'C:\\fw \"new\"\\r.jsonl'\n", "report", "C:\\fw \"new\"\\r.jsonl",
         "C:\\fw \"new\"\\r.jsonl"},
        {"report = \"\"\n", "report", "", ""},
        {"port = [\"A1=C:\\ports\\a\",\n        \"A2=/dev/ttyS6\",\n        \"A3=\\\\.\\COM3\"]\n",
         "port", "A1=C:\\ports\\a|A2=/dev/ttyS6|A3=\\\\.\\COM3", "line {1}: not valid TOML: "},
        {"settle = 300\nquiet = true\n", "settle", "300", "300"},
        {"image = \"C:\\images\\fw.bin\"\r\nquiet = true\r\n", "image", "C:\\images\\fw.bin",
         "line {1}: not valid TOML: "},
        // Then judged as any file, errors on the file's own lines.
        {"\nsettle = abc\n", "settle", "line {2}: \"settle\" takes an integer, not a string",
         "line {2}: not valid TOML: "},
        {"report = \"C:\\x\"\nreprot = \"C:\\y\"\n", "report", "line {2}: unknown key \"reprot\"",
         "line {1}: not valid TOML: "},
        {"report = \"x\"\nreport = \"y\"\n", "report",
         "line {2}: \"report\" is given again (first on line {1})",
         "line {2}: \"report\" is given again (first on line {1})"},
    };
    // expected with each body line {N} as the file's line, below header lines of header.
    const auto lines = [](std::string expected, int header) {
        for (size_t at; (at = expected.find('{')) != expected.npos;) {
            const size_t end = expected.find('}', at);
            expected.replace(at, end + 1 - at,
                             std::to_string(std::stoi(expected.substr(at + 1)) + header));
        }
        return expected;
    };
    const auto value = [](const SettingsApp& app, const std::string& key) -> std::string {
        if (key == "port") {
            return CLI::detail::join(app.ports, "|");
        }
        return key == "image"    ? app.image
               : key == "report" ? app.report
               : key == "web"    ? app.web
               : key == "settle" ? std::to_string(app.settle)
                                 : app.user;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Earlier, also as an editor keeps it with a BOM; strict, bare and under the header of now.
        const std::pair<std::string, std::string> files[] = {
            {earlier + c.body, lines(c.earlier, 2)},
            {"\xef\xbb\xbf" + earlier + c.body, lines(c.earlier, 2)},
            {c.body, lines(c.strict, 0)},
            {std::string(kSettingsFirstLine) + "\n" + c.body, lines(c.strict, 1)},
        };
        for (const auto& [text, expected] : files) {
            SCOPED_TRACE(text);
            const std::string file = Write("case" + std::to_string(++n) + ".toml",
                                           std::vector<uint8_t>(text.begin(), text.end()));
            SettingsApp settings;
            const std::string error = settings.Read(file);
            if (expected.rfind("line ", 0) == 0) {
                EXPECT_EQ(error.rfind(file + ", " + expected, 0), 0u) << error;
            } else {
                EXPECT_EQ(error, "");
                EXPECT_EQ(value(settings, c.key), expected);
            }
        }
    }
}

// What --print-config writes is never taken for an earlier file: its escapes are read as escapes.
TEST_F(StationConfigTest, TheWriterOfNowReadsBackToTheSameSettings) {
    SettingsApp written;
    std::vector<std::string> line = {"--report",    "C:\\records\\r.jsonl",
                                     "--port",      "A\\1=\\\\.\\COM3",
                                     "--port",      "B\"2='x'",
                                     "--mqtt-user", "1234",
                                     "--web",       "'",
                                     "--",          "C:\\new\\fw \"1\".bin"};
    std::reverse(line.begin(), line.end());  // as CLI11 takes a vector
    written.app.parse(line);
    std::string text, error;
    ASSERT_TRUE(StationConfigText(written.app, *written.positional, text, error)) << error;
    EXPECT_EQ(text.rfind(std::string(kSettingsFirstLine) + "\n", 0), 0u) << text;
    SettingsApp read;
    ASSERT_EQ(read.Read(Write("now.toml", std::vector<uint8_t>(text.begin(), text.end()))), "")
        << text;
    EXPECT_EQ(read.image, written.image);
    EXPECT_EQ(read.report, written.report);
    EXPECT_EQ(read.ports, written.ports);
    EXPECT_EQ(read.user, "1234");
    EXPECT_EQ(read.web, "'");
}
