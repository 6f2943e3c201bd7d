// File errors as the operator reads them, from real failures of this system.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "framework/file.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

// Opens real files in a temporary folder; OpenError turns each attempt into one string, so success
// and failure can be compared in the same way.
class FileTest : public TempDirTest {
  protected:
    // Returns the exception's message, or "opened". The file is closed again on leaving the try
    // block, so a successful attempt leaves nothing held for the next one.
    std::string OpenError(const std::string& path) {
        try {
            CFile file(path, CFile::modeRead);
        } catch (const CFileException& e) {
            return e.GetErrorMessage();
        }
        return "opened";
    }
};

TEST_F(FileTest, ReadsOnceAndCloses) {
    const std::string path = Write("data.bin", {1, 2, 3});
    CFile file(path, CFile::modeRead);
    uint8_t buf[8] = {};
    // Asking for 8 bytes of a 3-byte file is no error: the count returned is what was there.
    EXPECT_EQ(file.Read(buf, sizeof buf), 3u);
    EXPECT_EQ(buf[2], 3);
    // The destructor still runs after this, on an object already closed.
    EXPECT_NO_THROW(file.Close());
}

TEST_F(FileTest, OpenFailuresGiveTheStandardTexts) {
    const std::string missing = Path("missing.bin");
    // POSIX reports ENOENT both for a missing file and for a missing folder on the way to it, and
    // that code alone maps to "was not found". The two texts expected below therefore need a look
    // at the folder as well.
    const std::string inMissingFolder = Path("no-such-folder/image.bin");
    const std::string file = Write("plain.bin", {1});
    // On POSIX systems opening a folder for reading succeeds, so the denial expected here takes a
    // check beyond the open itself.
    const std::string folder = dir_.string();
    // The paths and the texts they must give. The two POSIX-only rows go through a plain file as
    // if it were a folder, which is ENOTDIR, and use a name of 300 characters, past the usual
    // limit of 255, which is ENAMETOOLONG.
    struct {
        std::string path;
        std::string text;
    } cases[] = {
        {"", "an unnamed file contains an incorrect path."},
        {missing, missing + " was not found."},
        {inMissingFolder, inMissingFolder + " contains an incorrect path."},
        {folder, "Access to " + folder + " was denied."},
#ifndef _WIN32
        {file + "/below", file + "/below contains an incorrect path."},
        {Path(std::string(300, 'x')), Path(std::string(300, 'x')) + " contains an incorrect path."},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenError(c.path), c.text);
    }
}

// A file open for reading shuts out any further open, even one for reading in the same process,
// until the first object is gone.
TEST_F(FileTest, AFileHeldByAnotherOpenIsASharingViolation) {
    const std::string path = Write("held.bin", {1, 2});
    {
        CFile first(path, CFile::modeRead);
        EXPECT_EQ(OpenError(path), "Encountered a sharing violation while accessing " + path + ".");
    }
    EXPECT_EQ(OpenError(path), "opened");  // released with the first object
#ifndef _WIN32
    // Another program's lock counts the same.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A shared lock is enough to refuse the open. Since two shared locks would get along, this
    // holds CFile to asking for an exclusive one.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    EXPECT_EQ(OpenError(path), "Encountered a sharing violation while accessing " + path + ".");
    // Closing the only descriptor also gives up its lock.
    close(fd);
#endif
}

#ifndef _WIN32
// Several errors fall together under one cause. EWOULDBLOCK is what a non-blocking flock returns
// when another holds the file, hence the sharing violation; EINVAL has no cause of its own and
// shows the generic one.
TEST(FileErrors, ErrnoMapsToTheCause) {
    struct {
        int error;
        CFileException::Cause cause;
    } cases[] = {
        {ENOENT, CFileException::fileNotFound},          {ENOTDIR, CFileException::badPath},
        {ENAMETOOLONG, CFileException::badPath},         {EACCES, CFileException::accessDenied},
        {EPERM, CFileException::accessDenied},           {EROFS, CFileException::accessDenied},
        {EISDIR, CFileException::accessDenied},          {EMFILE, CFileException::tooManyOpenFiles},
        {ENFILE, CFileException::tooManyOpenFiles},      {EIO, CFileException::hardIO},
        {EWOULDBLOCK, CFileException::sharingViolation}, {EINVAL, CFileException::genericException},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFileException::OsErrorToCause(c.error), c.cause) << c.error;
    }
}
#endif

// Pins each text to the letter, including the one for badSeek, which ends without a full stop.
TEST(FileErrors, EveryCauseHasItsText) {
    struct {
        CFileException::Cause cause;
        const char* text;
    } cases[] = {
        {CFileException::genericException, "An unknown error occurred while accessing f."},
        {CFileException::fileNotFound, "f was not found."},
        {CFileException::badPath, "f contains an incorrect path."},
        {CFileException::tooManyOpenFiles,
         "Could not open f because there are too many open files."},
        {CFileException::accessDenied, "Access to f was denied."},
        {CFileException::invalidFile, "An incorrect file handle was associated with f."},
        {CFileException::removeCurrentDir,
         "Could not remove f because it is the current directory."},
        {CFileException::directoryFull, "Could not create f because the directory is full."},
        {CFileException::badSeek, "Seek failed on f"},
        {CFileException::hardIO, "Encountered a hardware I/O error while accessing f."},
        {CFileException::sharingViolation, "Encountered a sharing violation while accessing f."},
        {CFileException::lockViolation, "Encountered a locking violation while accessing f."},
        {CFileException::diskFull, "Disk full while accessing f."},
        {CFileException::endOfFile, "Attempted to access f past its end."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFileException(c.cause, 0, "f").GetErrorMessage(), c.text);
    }
    // An empty name is replaced inside the sentence, so the message never has a gap where the name
    // belongs.
    EXPECT_EQ(CFileException(CFileException::diskFull, 0, "").GetErrorMessage(),
              "Disk full while accessing an unnamed file.");
}
