#include <windows.h>

#include <string>

#include "station/bay_lock.h"
#include "text/lock_holder.h"
#include "text/system_error.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

std::wstring Variable(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// %ProgramData%\Zorvane\locks, made when missing; ZORVANE_LOCK_DIR overrides it, for tests.
std::wstring LockFolder() {
    std::wstring folder = Variable(L"ZORVANE_LOCK_DIR");
    if (!folder.empty()) {
        return folder;
    }
    folder = Variable(L"ProgramData");
    if (folder.empty()) {
        folder = L"C:\\ProgramData";
    }
    for (const wchar_t* part : {L"\\Zorvane", L"\\locks"}) {
        folder += part;
        CreateDirectoryW(folder.c_str(), nullptr);  // an existing one is fine; the open says more
    }
    return folder;
}

// The lock is on one byte far past the process id, so the id stays readable to the refused.
OVERLAPPED LockedByte() {
    OVERLAPPED where{};
    where.OffsetHigh = 1;
    return where;
}

class FileLock final : public KeyLock {
  public:
    explicit FileLock(HANDLE file) : file_(file) {}
    // Closing lets the lock go; the file stays for the next station.
    ~FileLock() override { CloseHandle(file_); }

  private:
    HANDLE file_;
};

}  // namespace

std::string PortKey(const std::string& port) {
    return WindowsPortKey(port);
}

// A COM port's name is its device's: no links to follow.
std::optional<std::string> DeviceKey(const std::string&) {
    return std::nullopt;
}

BayLockResult LockKey(const std::string& key, const std::string& port,
                      std::unique_ptr<KeyLock>& lock, std::string& message) {
    const std::wstring folder = LockFolder();
    const std::wstring path = folder + L"\\" + Utf8ToUtf16(LockFileName(key));
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        message = "Cannot lock the bay " + port + ": " + Utf16ToUtf8(path) + ": " +
                  SystemErrorMessage(error) + ".";
        return BayLockResult::Error;
    }
    OVERLAPPED where = LockedByte();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            message = port + " is in use by another station (process " +
                      LockHolderOf(reinterpret_cast<SystemFile>(file)) + ").";
            CloseHandle(file);
            return BayLockResult::InUse;
        }
        CloseHandle(file);
        message = "Cannot lock the bay " + port + ": " + Utf16ToUtf8(path) + ": " +
                  SystemErrorMessage(error) + ".";
        return BayLockResult::Error;
    }
    WriteLockHolder(reinterpret_cast<SystemFile>(file));
    lock = std::make_unique<FileLock>(file);
    return BayLockResult::Taken;
}

}  // namespace zorvane
