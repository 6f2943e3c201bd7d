#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mqtt/spool_lock.h"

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

// The holder writes its process id just after it takes the lock: a moment's wait for it.
std::string HolderOf(int fd) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        const ssize_t n = pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            std::string pid(text, static_cast<size_t>(n));
            while (!pid.empty() && pid.back() == '\n') {
                pid.pop_back();
            }
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "unknown";
}

}  // namespace

SpoolLockResult LockSpoolFile(const std::string& path, std::unique_ptr<SpoolLock>& lock,
                              std::string& holder, uint32_t& systemError) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return SpoolLockResult::Error;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            holder = HolderOf(fd);
            close(fd);
            return SpoolLockResult::InUse;
        }
        close(fd);
        systemError = static_cast<uint32_t>(error);
        return SpoolLockResult::Error;
    }
    // Without the id the lock holds all the same; a station refused reads "unknown".
    const std::string pid = std::to_string(getpid()) + "\n";
    const bool written = ftruncate(fd, 0) == 0 &&
                         pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(written);
    lock = std::make_unique<FileLock>(fd);
    return SpoolLockResult::Taken;
}

}  // namespace zorvane
