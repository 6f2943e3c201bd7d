#pragma once
// The framework's file class and its exception, portable: read-only, unshared, read once.

#include <cstdint>
#include <exception>
#include <string>

class CFileException : public std::exception {
  public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException(Cause cause, int64_t osError, std::string fileName)
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

    // The standard text for the cause, with the file name (or "an unnamed file") in it. UTF-8.
    std::string GetErrorMessage() const;
    const char* what() const noexcept override { return "file error"; }

    // The cause that the platform's error code stands for (errno on POSIX, GetLastError on Win32).
    static Cause OsErrorToCause(int64_t osError);

    Cause m_cause;
    int64_t m_lOsError;
    std::string m_strFileName;
};

class CFile {
  public:
    enum OpenFlags : unsigned { modeRead = 0 };

    CFile() = default;
    // Opens an existing file for reading, held so that no other program can open it meanwhile.
    // Throws CFileException with the name as given.
    CFile(const std::string& path, unsigned flags);
    ~CFile();  // closes without throwing
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Reads up to count bytes; fewer only at the end of the file. Throws with the full path.
    unsigned Read(void* buffer, unsigned count);
    // Closes; throws with an empty name when the system refuses.
    void Close();

    const std::string& GetFilePath() const { return m_path; }

  private:
    intptr_t m_handle = -1;  // fd on POSIX, HANDLE on Win32
    std::string m_path;
};
