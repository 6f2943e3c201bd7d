// Production records: the image's SHA-256 as check shows it, and the report a write appends to.
#include <gtest/gtest.h>

#include "integration/sim_process.h"
#include "support/images.h"
#include "support/test_files.h"

using namespace testing_support;

namespace {

// What sha256sum says of a file: its 64 hex digits.
std::string Sha256Sum(const std::filesystem::path& dir, const std::string& path) {
    const CliResult r = RunProgram(dir, {"/usr/bin/sha256sum", path});
    return r.out.substr(0, r.out.find(' '));
}

}  // namespace

class Records : public TempDirTest {};

TEST_F(Records, CheckShowsTheSha256OfTheBytesRead) {
    const std::vector<uint8_t> program = ProgramImage(Pattern(1000, 21));
    std::vector<uint8_t> longer = program;  // a valid image, then more than 64 KiB in all
    const std::vector<uint8_t> tail = Pattern(70000, 22);
    longer.insert(longer.end(), tail.begin(), tail.end());
    const std::string shortFile = Write("short.bin", program);
    const std::string longFile = Write("long.bin", longer);
    const std::string head = Write("head.bin", {longer.begin(), longer.begin() + 65536});

    const struct {
        std::string image, sameAs;
    } cases[] = {{shortFile, shortFile}, {longFile, head}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string expected = Sha256Sum(dir_ / "sum", c.sameAs);
        ASSERT_EQ(expected.size(), 64u);
        const CliResult json = RunCli(dir_ / "cli", {"check", "--json", c.image});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_NE(json.out.find(",\"sha256\":\"" + expected + "\"}\n"), std::string::npos)
            << json.out;
        const CliResult text = RunCli(dir_ / "cli", {"check", c.image});
        EXPECT_EQ(text.LastLine(), "SHA-256: " + expected);
    }
    EXPECT_NE(Sha256Sum(dir_ / "sum", longFile), Sha256Sum(dir_ / "sum", head));
}
