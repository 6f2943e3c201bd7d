// The station's settings file as TOML: a document TOML 1.0 calls invalid is refused as such before
// any key is looked at, a valid one is not, and each key's value must be of its option's kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "station/station_config.h"
#include "support/test_files.h"

using namespace zorvane;
using namespace zorvane::cli;

namespace {

// Debian's golang-github-burntsushi-toml-dev carries the conformance suite's documents.
const std::filesystem::path kSuite =
    "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

// Options of each kind the station has: a string, a list, an integer with a range, a flag.
struct SettingsApp {
    CLI::App app;
    std::string image, report;
    std::vector<std::string> ports;
    int settle = 500;
    bool quiet = false;
    SettingsApp() {
        CLI::Option* positional = app.add_option("FILE", image);
        AddConfigOption(app, *positional);
        app.add_option("--port", ports);
        app.add_option("--report", report);
        app.add_option("--settle", settle)->check(CLI::Range(0, 60000));
        app.add_flag("-q,--quiet", quiet);
    }
    // The error of reading path, empty when it was read.
    std::string Read(const std::string& path) {
        try {
            app.parse(std::vector<std::string>{path, "--config"});
        } catch (const CLI::ParseError& e) {
            return e.what();
        }
        return "";
    }
};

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
        {"report = 5\n", "line 1: \"report\" takes a string, not an integer"},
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
