// CFile against real Win32 failures: the cause text and the name each failure carries.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "framework/file.h"
#include "text/utf8_win32.h"

namespace {

// \\?\ lifts the path length limit for the test's own set-up, so files beyond it can exist.
std::wstring Long(const std::string& absolute) {
    // With this prefix Windows takes the path literally: it must be absolute, use backslashes and
    // hold no "." parts or doubled separators.
    return L"\\\\?\\" + Utf8ToUtf16(absolute);
}

// A fresh folder under the temporary folder; it and what the test made in it go at the end.
class TempFolder {
  public:
    TempFolder() {
        wchar_t temp[MAX_PATH];
        // The length returned leaves out the terminating null, so it is exactly the string's size.
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        std::string base = Utf16ToUtf8(std::wstring(temp, length));
        if (base.back() == '\\') {
            base.pop_back();
        }
        path_ = base + "\\zv" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount());
        // ASSERT returns from its function and so cannot stand in a constructor; the check lives
        // in MakeFolder. The call also records this folder first in made_, so it is removed last.
        MakeFolder(path_);
    }
    ~TempFolder() {
        // Goes backwards because RemoveDirectoryW takes only empty folders: what was made inside a
        // folder comes later in made_ and is gone by the time its folder is reached.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            // DeleteFileW fails on a folder, which is how the two kinds are told apart without
            // recording them. A handle still open on a file would keep it and its folders in
            // place, so tests close theirs first.
            if (!DeleteFileW(Long(*it).c_str())) {
                RemoveDirectoryW(Long(*it).c_str());
            }
        }
    }
    // A copy would carry the same list and delete the folder while the original still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    void MakeFolder(const std::string& absolute) {
        ASSERT_TRUE(CreateDirectoryW(Long(absolute).c_str(), nullptr)) << absolute;
        made_.push_back(absolute);
    }

    void MakeFile(const std::string& absolute, const std::string& content) {
        // CREATE_NEW fails when the file exists, so two cases cannot quietly share one.
        HANDLE h = CreateFileW(Long(absolute).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << absolute;
        // Recorded before the write, so the file is removed even when the write fails.
        made_.push_back(absolute);
        DWORD written = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
        ASSERT_EQ(written, content.size());
    }

    // An existing file inside this folder whose absolute path has exactly `length` characters,
    // its folders and name made of `letter`.
    std::string MakeFileWithPathLength(size_t length, char letter) {
        std::string path = path_;
        // Folders of 99 characters, then the file's name fills up the rest.
        while (length - path.size() > 101) {
            path.append("\\").append(99, letter);
            MakeFolder(path);
        }
        const size_t rest = length - path.size() - 1;
        path.append("\\").append(rest, letter);
        MakeFile(path, "x");
        return path;
    }

  private:
    std::string path_;
    std::vector<std::string> made_;
};

// Runs in `folder` and goes back to where it was.
class CurrentFolder {
  public:
    // Remembers the old folder before changing it. Declared after a TempFolder, it is destroyed
    // first, which matters because Windows does not remove a folder that is some process's current
    // one.
    explicit CurrentFolder(const std::string& folder) {
        GetCurrentDirectoryW(MAX_PATH, previous_);
        SetCurrentDirectoryW(Utf8ToUtf16(folder).c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryW(previous_); }

  private:
    wchar_t previous_[MAX_PATH] = L"";
};

// The message and the name of the exception that opening `path` throws; empty when it opens.
struct OpenOutcome {
    std::string message;
    std::string name;
};

// The name is returned beside the message because the two can differ: for an empty path the
// message speaks of an unnamed file while the name stays empty.
OpenOutcome Open(const std::string& path) {
    try {
        CFile file(path, CFile::modeRead);
    } catch (const CFileException& e) {
        return {e.GetErrorMessage(), e.m_strFileName};
    }
    return {};
}

// Shares reading and writing itself, so on an existing file a refusal comes from how the other
// holder opened it.
bool OthersCanOpen(const std::string& path) {
    HANDLE h =
        CreateFileW(Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
}

TEST(CFileWin32, OpenFailuresShowTheCauseAndThePathAsGiven) {
    TempFolder dir;
    const std::string held = dir.path() + "\\held.bin";
    dir.MakeFile(held, "image");
    // A share mode of 0 lets nobody else open the file, which is what the sharing violation row
    // needs.
    HANDLE other = CreateFileW(Utf8ToUtf16(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);

    const std::string missing = dir.path() + "\\missing.bin";
    const std::string noFolder = dir.path() + "\\no-such-folder\\image.bin";
    // The file really exists, so the error can only be about the path's length, not about a
    // missing file.
    const std::string tooLong = dir.MakeFileWithPathLength(300, 'd');
    const struct {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing file", missing, missing + " was not found."},
        {"missing folder", noFolder, noFolder + " contains an incorrect path."},
        {"empty path", "", "an unnamed file contains an incorrect path."},
        {"existing file, 300 characters", tooLong, tooLong + " contains an incorrect path."},
        {"held by another handle", held,
         "Encountered a sharing violation while accessing " + held + "."},
        {"a folder", dir.path(), "Access to " + dir.path() + " was denied."},
    };
    for (const auto& c : cases) {
        const OpenOutcome outcome = Open(c.path);
        EXPECT_EQ(outcome.message, c.message) << c.what;
        EXPECT_EQ(outcome.name, c.path) << c.what;
    }
    // Must come before dir is destroyed, or held.bin and its folder could not be deleted.
    CloseHandle(other);
}

// 260 characters is the first length refused, whether the path has it as given or in full.
TEST(CFileWin32, PathLengthLimitCountsTheGivenAndTheFullForm) {
    TempFolder dir;
    CurrentFolder inside(dir.path());
    enum Form { Absolute, Relative, Dotted };
    const struct {
        Form form;
        size_t length;  // of the full form for Absolute and Relative, of the given path for Dotted
        bool opens;
        // All rows work in the same folder, and a letter of its own gives each one separate
        // folders and files.
        char letter;
    } cases[] = {
        {Absolute, 259, true, 'a'},  {Absolute, 260, false, 'b'}, {Relative, 259, true, 'c'},
        {Relative, 260, false, 'e'}, {Dotted, 259, true, 'g'},    {Dotted, 260, false, 'h'},
    };
    for (const auto& c : cases) {
        std::string given;
        if (c.form == Dotted) {
            // Folder\.\.\...\name: long as given, short in full.
            const size_t room = c.length - dir.path().size() - 1;
            // Each ".\" adds two characters to the given path and none to the full one. With a
            // folder path of 40 and length 259, room is 218, dots 104 and the name 6 letters plus
            // ".bin": 41 + 208 + 10 = 259. For 260 the odd character left over goes into the name.
            // In full the path is only about 50 long, so a refusal here is due to the given form
            // alone.
            const size_t dots = (room - 10) / 2;
            const std::string name = std::string(room - 2 * dots - 4, c.letter) + ".bin";
            dir.MakeFile(dir.path() + "\\" + name, "x");
            given = dir.path() + "\\";
            for (size_t i = 0; i < dots; ++i) {
                given += ".\\";
            }
            given += name;
        } else {
            given = dir.MakeFileWithPathLength(c.length, c.letter);
            if (c.form == Relative) {
                // Leaves just the part below the current folder, well short of 260 as given, so
                // here a refusal is due to the full form.
                given = given.substr(dir.path().size() + 1);
            }
        }
        // Checks the arithmetic above, since a path one character off would test the wrong side of
        // the limit.
        ASSERT_EQ(c.form == Relative ? given.size() + dir.path().size() + 1 : given.size(),
                  c.length);
        const OpenOutcome outcome = Open(given);
        const std::string expected = c.opens ? "" : given + " contains an incorrect path.";
        EXPECT_EQ(outcome.message, expected) << "form " << c.form << ", length " << c.length;
    }
}

TEST(CFileWin32, ReadsTheFileUnderItsFullPathAndHoldsItUntilClosed) {
    TempFolder dir;
    const std::string name = "Z\xC3\xA4hler \xE2\x82\xAC.bin";  // "Zähler €.bin": not ANSI
    std::string content(300, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // Multiples of 7 run through all 256 byte values within the first 256 bytes, so a read
        // that stopped at a zero or translated line ends would show.
        content[i] = static_cast<char>(i * 7);
    }
    dir.MakeFile(dir.path() + "\\" + name, content);
    const std::string full = dir.path() + "\\" + name;

    // Both ways of letting go of the file are tried, Close and the destructor alone.
    for (const bool closeExplicitly : {true, false}) {
        {
            CurrentFolder inside(dir.path());
            CFile file(name, CFile::modeRead);
            EXPECT_EQ(file.GetFilePath(), full);
            EXPECT_FALSE(OthersCanOpen(full));

            std::string buffer(65536, '\x55');
            // The buffer is far larger than the file and filled with another byte, so the count
            // must come from the file. The next read, at the end, gives 0 and does not throw.
            const unsigned count = file.Read(buffer.data(), 65536);
            ASSERT_EQ(count, content.size());
            EXPECT_EQ(buffer.substr(0, count), content);
            EXPECT_EQ(file.Read(buffer.data(), 65536), 0u);
            if (closeExplicitly) {
                file.Close();
            }
        }
        // By now the block has ended, so in both rounds the object itself is gone too.
        EXPECT_TRUE(OthersCanOpen(full)) << (closeExplicitly ? "after Close" : "after destruction");
    }
}

TEST(CFileWin32, ReadFailureCarriesTheFullPath) {
    TempFolder dir;
    dir.MakeFile(dir.path() + "\\image.bin", "content");
    CurrentFolder inside(dir.path());
    CFile file("image.bin", CFile::modeRead);
    file.Close();
    char buffer[16];
    try {
        file.Read(buffer, sizeof buffer);
        FAIL() << "a read on a closed file succeeded";
    } catch (const CFileException& e) {
        // The file was opened by its bare name, yet a failed read reports the full path, even
        // after Close. Failures to open, by contrast, carry the path as it was given.
        EXPECT_EQ(e.m_strFileName, dir.path() + "\\image.bin");
    }
}

}  // namespace
