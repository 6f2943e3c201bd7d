/*
 * Takes an exclusive flock on the file without waiting and hands it back as an object whose open
 * descriptor carries the lock until that object is destroyed.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "mqtt/spool_lock.h"
#include "text/lock_holder.h"

namespace zorvane {

namespace {

class FileLock final : public SpoolLock {
  public:
    explicit FileLock(int fd) : fd_(fd) {}
    // The file stays: one removed while another station opens it would give two locks.
    ~FileLock() override { close(fd_); }

  private:
    int fd_;
};

}  // namespace

SpoolLockResult LockSpoolFile(const std::string& path, std::unique_ptr<SpoolLock>& lock,
                              std::string& holder, uint32_t& systemError) {
    // Without O_CLOEXEC a program started by the station would inherit the descriptor and could
    // keep the lock held after the station ended.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return SpoolLockResult::Error;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before anything else runs, since close may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK) {
            holder = LockHolderOf(fd);
            close(fd);
            return SpoolLockResult::InUse;
        }
        close(fd);
        systemError = static_cast<uint32_t>(error);
        return SpoolLockResult::Error;
    }
    // Written only with the lock held, so a refused station never overwrites the holder's id.
    WriteLockHolder(fd);
    lock = std::make_unique<FileLock>(fd);
    return SpoolLockResult::Taken;
}

}  // namespace zorvane
