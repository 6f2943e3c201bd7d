// A station's Windows service apart from Windows: its name, the command line kept for it (built,
// and read back as Windows splits it) and its log, rotated by size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/rotating_log.h"
#include "service/service_settings.h"
#include "support/test_files.h"
#include "text/command_line.h"
#include "text/file_stream.h"
#include "text/utf8_path.h"

using namespace zorvane;

TEST(ServiceSettingsTest, NamesArePlainFileNamesWithoutQuotes) {
    std::string error;
    for (const std::string& name :
         std::vector<std::string>{"line3", "Line-3_bay.A", "7", std::string(64, 'a')}) {
        EXPECT_TRUE(CheckServiceName(name, error)) << name;
    }
    for (const std::string& name :
         std::vector<std::string>{"", "-line", ".line", "line 3", "line\"3", "line'3", "C:\\x",
                                  "../x", "a/b", "line3\n", "größe", std::string(65, 'a')}) {
        EXPECT_FALSE(CheckServiceName(name, error)) << name;
        EXPECT_NE(error.find("letters, digits"), std::string::npos) << error;
    }
}

TEST(ServiceSettingsTest, CommandLineArgumentsComeBackAsTheyWent) {
    const std::vector<std::string> args = {"plain",         "two words",  "",
                                           "quote\"inside", "trailing\\", "C:\\dir with blank\\",
                                           "a\\\\\"b",      "\t",         "x\\y z"};
    std::string line = "\"C:\\Program Files\\Zorvane\\zorvane-cli.exe\"";
    for (const std::string& arg : args) {
        line += ' ' + QuoteCommandArgument(arg);
    }
    std::vector<std::string> expected = {"C:\\Program Files\\Zorvane\\zorvane-cli.exe"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(SplitCommandLine(line), expected);
    // As Windows reads lines it did not make: a program's name ends at its closing quote, with
    // no escapes; "" inside quotes is a quote; runs of blanks part arguments.
    EXPECT_EQ(SplitCommandLine("C:\\a\\b.exe  x\t \"y \"\"z\"\"\" \\\\\\\"w"),
              (std::vector<std::string>{"C:\\a\\b.exe", "x", "y \"z\"", "\\\"w"}));
}

TEST(ServiceSettingsTest, OnlyItsOwnCommandLinesAreAStationsService) {
    const std::string program = "C:\\Program Files\\Zorvane\\zorvane-cli.exe";
    const std::string config = "C:\\Zorvane Settings\\line 3.toml";
    const std::string line = ServiceCommandLine(program, "line3", config);
    EXPECT_EQ(line,
              "\"C:\\Program Files\\Zorvane\\zorvane-cli.exe\" service run line3 --config "
              "\"C:\\Zorvane Settings\\line 3.toml\"");
    const std::optional<ServiceCommand> read = ParseServiceCommandLine(line, "ZORVANE-CLI.EXE");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->program, program);
    EXPECT_EQ(read->name, "line3");
    EXPECT_EQ(read->config, config);
    for (const std::string& other :
         std::vector<std::string>{std::string("C:\\Windows\\system32\\svchost.exe -k netsvcs"),
                                  "\"C:\\other\\tool.exe\" service run line3 --config x.toml",
                                  "\"" + program + "\" station --config x.toml",
                                  "\"" + program + "\" service run line3 --config x.toml --quiet",
                                  "\"" + program + "\" service run line3"}) {
        EXPECT_FALSE(ParseServiceCommandLine(other, "zorvane-cli.exe")) << other;
    }
}

class ServiceLogTest : public TempDirTest {
  protected:
    std::string Path(const std::string& name) const { return PathUtf8(dir_ / Utf8Path(name)); }

    std::string Text(const std::string& name) const {
        std::string text;
        EXPECT_EQ(ReadFileText(Path(name), text), 0) << name;
        return text;
    }
};

TEST_F(ServiceLogTest, GoesBesideTheReportOrElseBesideTheSettings) {
    EXPECT_EQ(ServiceLogPath("line3", Path("records.jsonl"), Path("x/line3.toml")),
              Path("line3.log"));
    EXPECT_EQ(ServiceLogPath("line3", "", Path("line3.toml")), Path("line3.log"));
}

TEST_F(ServiceLogTest, RotatesBySizeKeepingTheNewestFiles) {
    {
        RotatingLog log(Path("s.log"), 20, 2);
        std::string error;
        ASSERT_TRUE(log.Open(error)) << error;
        // Ten bytes a line: two lines to a file, the third starts a new one.
        for (int i = 0; i < 9; ++i) {
            log.Write("line " + std::to_string(i) + "...\n");
        }
    }
    EXPECT_EQ(Text("s.log"), "line 8...\n");
    EXPECT_EQ(Text("s.log.1"), "line 6...\nline 7...\n");
    EXPECT_EQ(Text("s.log.2"), "line 4...\nline 5...\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "s.log.3"));

    // Opened again (the service started again), it goes on from the file's size.
    RotatingLog again(Path("s.log"), 20, 2);
    std::string error;
    ASSERT_TRUE(again.Open(error)) << error;
    again.Write("line 9...\n");
    EXPECT_EQ(Text("s.log"), "line 8...\nline 9...\n");
    again.Write("a line longer than the limit itself\n");
    EXPECT_EQ(Text("s.log"), "a line longer than the limit itself\n");
    EXPECT_EQ(Text("s.log.1"), "line 8...\nline 9...\n");
    EXPECT_EQ(Text("s.log.2"), "line 6...\nline 7...\n");
}

TEST_F(ServiceLogTest, AFileThatCannotBeOpenedSaysWhy) {
    RotatingLog log(Path("missing/s.log"), 20, 2);
    std::string error;
    EXPECT_FALSE(log.Open(error));
    EXPECT_NE(error.find("s.log"), std::string::npos) << error;
}
