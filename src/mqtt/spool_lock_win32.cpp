// Windows locks are mandatory: the lock is on one byte far past the file's end, so that the
// process id at its start stays readable for the station that is refused.
#include <windows.h>

#include <string>

#include "mqtt/spool_lock.h"
#include "text/lock_holder.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

constexpr DWORD LOCK_OFFSET_HIGH = 1u << 30;

class FileLock final : public SpoolLock {
  public:
    explicit FileLock(HANDLE file) : file_(file) {}
    ~FileLock() override { CloseHandle(file_); }  // also releases the lock

  private:
    HANDLE file_;
};

}  // namespace

SpoolLockResult LockSpoolFile(const std::string& path, std::unique_ptr<SpoolLock>& lock,
                              std::string& holder, uint32_t& systemError) {
    std::wstring wide;
    if (!Utf8ToUtf16(path, wide)) {
        systemError = ERROR_INVALID_NAME;
        return SpoolLockResult::Error;
    }
    const HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        systemError = GetLastError();
        return SpoolLockResult::Error;
    }
    OVERLAPPED beyond{};
    beyond.OffsetHigh = LOCK_OFFSET_HIGH;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION) {
            holder = LockHolderOf(reinterpret_cast<SystemFile>(file));
            CloseHandle(file);
            return SpoolLockResult::InUse;
        }
        CloseHandle(file);
        systemError = error;
        return SpoolLockResult::Error;
    }
    WriteLockHolder(reinterpret_cast<SystemFile>(file));
    lock = std::make_unique<FileLock>(file);
    return SpoolLockResult::Taken;
}

}  // namespace zorvane
