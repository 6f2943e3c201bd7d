// Each record opens the file shared for reading, writing and deleting, so a job may move or delete
// it between records, and even during one. A write at offset 0xFFFFFFFF:0xFFFFFFFF goes to the
// file's end as an append-only handle's would; since Wine finds the end and then writes, two
// steps, a lock orders our own appenders, and makes the look at the end, the append and a cut-back
// one step among them.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "records/append_only_file.h"
#include "text/durable_file.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

// Longest wait for another appender; ours hold the lock for one write.
constexpr DWORD LOCK_WAIT_MS = 10000;
constexpr DWORD LOCK_POLL_MS = 5;

// Windows locks are mandatory: the lock is on one byte far past any report's end, where no reader
// or writer of the file ever goes, so it binds only those who take it.
constexpr ULONGLONG LOCK_OFFSET = 1ULL << 62;

OVERLAPPED At(ULONGLONG offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// One opening of the file, closed when it goes.
class OpenFile {
  public:
    explicit OpenFile(const std::wstring& path) {
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        error_ = file_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    ~OpenFile() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);  // also releases the lock
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    HANDLE handle() const { return file_; }
    DWORD error() const { return error_; }

  private:
    HANDLE file_;
    DWORD error_;
};

// False only when another process held the lock for the whole wait. A file system without locks
// appends unlocked.
bool Lock(HANDLE file) {
    OVERLAPPED at = At(LOCK_OFFSET);
    for (DWORD waited = 0;; waited += LOCK_POLL_MS) {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ||
            GetLastError() != ERROR_LOCK_VIOLATION) {
            return true;
        }
        if (waited >= LOCK_WAIT_MS) {
            return false;
        }
        Sleep(LOCK_POLL_MS);
    }
}

// Whether the file, size bytes long, ends in part of a line left by a writer that was cut short.
bool EndsInPartOfALine(HANDLE file, ULONGLONG size) {
    if (size == 0) {
        return false;
    }
    OVERLAPPED at = At(size - 1);
    char last = '\n';
    DWORD read = 0;
    return ReadFile(file, &last, 1, &read, &at) && read == 1 && last != '\n';
}

bool CutBack(HANDLE file, ULONGLONG size) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

class Win32AppendOnlyFile final : public AppendOnlyFile {
  public:
    Win32AppendOnlyFile(std::wstring path, std::string utf8Path, AppendSync sync)
        : path_(std::move(path)), utf8Path_(std::move(utf8Path)), sync_(sync) {}

    bool Append(std::string_view text, uint32_t& systemError) override {
        const OpenFile file(path_);
        if (file.handle() == INVALID_HANDLE_VALUE) {
            systemError = file.error();
            return false;
        }
        if (!Lock(file.handle())) {
            systemError = ERROR_LOCK_VIOLATION;
            return false;
        }
        // A device (NUL, a console) has no size: nothing to look at or cut back.
        LARGE_INTEGER size{};
        const bool disk =
            GetFileType(file.handle()) == FILE_TYPE_DISK && GetFileSizeEx(file.handle(), &size);
        const ULONGLONG before = static_cast<ULONGLONG>(size.QuadPart);
        std::string line;
        if (disk && EndsInPartOfALine(file.handle(), before)) {
            line = "\n";
        }
        line.append(text);
        // A record is a few hundred bytes; anything past one call's count would count as short.
        const auto count =
            static_cast<DWORD>(std::min<size_t>(line.size(), std::numeric_limits<DWORD>::max()));
        OVERLAPPED end = At(~0ULL);
        DWORD written = 0;
        const BOOL ok = WriteFile(file.handle(), line.data(), count, &written, &end);
        systemError = ok ? 0 : GetLastError();
        // A record is kept once on disk; a device has nothing to flush.
        if (ok && written == line.size() &&
            (!disk || sync_ == AppendSync::None ||
             SyncFile(reinterpret_cast<SystemFile>(file.handle()), utf8Path_, systemError))) {
            return true;
        }
        if (disk && !CutBack(file.handle(), before)) {
            systemError = GetLastError();
        }
        return false;
    }

  private:
    std::wstring path_;
    std::string utf8Path_;
    AppendSync sync_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& path, uint32_t& systemError,
                                                     AppendSync sync) {
    std::wstring wide;
    if (!Utf8ToUtf16(path, wide)) {
        systemError = ERROR_INVALID_NAME;
        return nullptr;
    }
    const OpenFile file(wide);
    systemError = file.error();
    if (file.handle() == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<Win32AppendOnlyFile>(std::move(wide), path, sync);
}

}  // namespace zorvane
