// Files opened by their UTF-8 names: created and read under exactly those names, on Windows too.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_files.h"
#include "text/file_stream.h"
#include "text/utf8_path.h"

using namespace zorvane;

class FileStreamTest : public TempDirTest {};

TEST_F(FileStreamTest, CreatesAndReadsFilesUnderTheirUtf8Names) {
    const std::set<std::string> names = {
        "trace.txt",
        "trace-Größe-日本.txt",       // beyond any one ANSI code page
        "port-\xF0\x9F\x94\x8C.txt",  // beyond the Basic Multilingual Plane: a surrogate pair
    };
    for (const std::string& name : names) {
        const std::string path = PathUtf8(dir_ / Utf8Path(name));
        FILE* out = OpenFileStream(path, "w");
        ASSERT_NE(out, nullptr) << name;
        std::fputs(name.c_str(), out);
        std::fclose(out);

        FILE* in = OpenFileStream(path, "r");
        ASSERT_NE(in, nullptr) << name;
        char text[64] = {};
        std::fgets(text, sizeof text, in);
        std::fclose(in);
        EXPECT_EQ(text, name);
    }
    std::set<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        listed.insert(PathUtf8(entry.path().filename()));
    }
    EXPECT_EQ(listed, names);
}
