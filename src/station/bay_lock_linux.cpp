/*
 * Keeps one station per port by holding flock on a file per key, and derives those keys from port
 * names. LockKey opens or creates the key's file, locks it without waiting, checks that the path
 * still names that file, then hands the descriptor to a FileLock, whose destructor ends the hold.
 * PortKey works on the spelling alone, while DeviceKey resolves links first.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "link/net_address.h"
#include "station/bay_lock.h"
#include "text/lock_holder.h"
#include "text/system_error.h"

namespace zorvane {

namespace {

class FileLock final : public KeyLock {
  public:
    FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Removed while still held, so that a station that opens it after this takes a new file.
    ~FileLock() override {
        // The unlink must come before the close: the other way round, another station could lock
        // this file in between and then have its name removed, leaving the path free for a third.
        unlink(path_.c_str());
        close(fd_);
    }

  private:
    int fd_;
    std::string path_;
};

}  // namespace

std::string LockFolderUnder(const std::string& root) {
    const char* folder = std::getenv("ZORVANE_LOCK_DIR");
    if (folder != nullptr && *folder != '\0') {
        return folder;
    }
    struct stat info {};
    const std::string run = root + "/run/lock";
    // The fallback is returned unchecked; if it is missing too, the open in LockKey fails and its
    // message gives the path.
    return stat(run.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? run : root + "/var/lock";
}

std::string PortKey(const std::string& port) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return PosixPortKey(port, error ? std::string("/") : here.string());
}

std::optional<std::string> DeviceKey(const std::string& port) {
    if (IsNetworkPortName(port)) {
        return std::nullopt;
    }
    char* resolved = realpath(port.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;  // nothing there (a link to a device that has gone)
    }
    const std::string key = PosixPortKey(resolved, "/");
    std::free(resolved);
    return key;
}

BayLockResult LockKey(const std::string& key, const std::string& port,
                      std::unique_ptr<KeyLock>& lock, std::string& message) {
    const std::string path = LockFolderUnder("") + "/" + LockFileName(key);
    // A holder that lets go removes the file: the one locked here must still be the one named.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EACCES) {
            // The file is created with mode 0644, so another user may only read it; flock works on
            // a read-only descriptor too.
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // another user's file
        }
        if (fd < 0) {
            message = "Cannot lock the bay " + port + ": " + path + ": " +
                      SystemErrorMessage(static_cast<uint32_t>(errno)) +
                      ". ZORVANE_LOCK_DIR names another folder for the stations' locks.";
            return BayLockResult::Error;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved at once, because the calls below may change errno.
            const int error = errno;
            if (error == EWOULDBLOCK) {
                message =
                    port + " is in use by another station (process " + LockHolderOf(fd) + ").";
                close(fd);
                return BayLockResult::InUse;
            }
            close(fd);
            message = "Cannot lock the bay " + port + ": " + path + ": " +
                      SystemErrorMessage(static_cast<uint32_t>(error)) + ".";
            return BayLockResult::Error;
        }
        struct stat held {
        }, named{};
        // Say this station opened inode 7 while its holder was letting go: the path may now name
        // inode 8, locked by someone else. The inodes differ, so the lock on 7 is dropped and the
        // path opened again.
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            WriteLockHolder(fd);
            lock = std::make_unique<FileLock>(fd, path);
            return BayLockResult::Taken;
        }
        close(fd);
    }
    message = "Cannot lock the bay " + port + ": " + path + " keeps changing.";
    return BayLockResult::Error;
}

}  // namespace zorvane
