/*
 * Reads records through a POSIX file descriptor, which the source closes only if it opened it
 * itself. Open turns away directories before a source exists, and Read passes on the system's
 * result, so a short count is normal and 0 means the end.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/records_source.h"

namespace zorvane {

namespace {

class PosixRecordsSource final : public RecordsSource {
  public:
    PosixRecordsSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~PosixRecordsSource() override {
        if (owned_) {
            close(fd_);
        }
    }

    int64_t Read(char* buffer, size_t size, uint32_t& systemError) override {
        ssize_t got;
        // A signal that arrives before any data makes read fail with EINTR; that is no error of
        // the file, so the call is repeated.
        do {
            got = read(fd_, buffer, size);
        } while (got < 0 && errno == EINTR);
        systemError = got < 0 ? static_cast<uint32_t>(errno) : 0;
        return got;
    }

  private:
    int fd_;
    bool owned_;
};

}  // namespace

std::unique_ptr<RecordsSource> RecordsSource::Open(const std::string& path, uint32_t& systemError) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return nullptr;
    }
    // A folder opens, and fails only at the first read: after other files' records were shown.
    struct stat info {};
    // If fstat itself fails, the descriptor is still used and any real trouble shows up in Read.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        systemError = EISDIR;
        return nullptr;
    }
    systemError = 0;
    return std::make_unique<PosixRecordsSource>(fd, true);
}

std::unique_ptr<RecordsSource> RecordsSource::StandardInput() {
    return std::make_unique<PosixRecordsSource>(STDIN_FILENO, false);
}

}  // namespace zorvane
