// O_APPEND moves to the end and writes in one step, so even a writer that takes no lock never has
// a record land inside its own line; flock orders our own appenders, so the look at the end, the
// append and a cut-back are one step among them.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "records/append_only_file.h"
#include "text/durable_file.h"

namespace zorvane {

namespace {

// Longest wait for another appender; ours hold the lock for one write.
constexpr auto LOCK_WAIT = std::chrono::milliseconds(10000);
constexpr auto LOCK_POLL = std::chrono::milliseconds(5);

// One opening of the file, closed when it goes.
class OpenFile {
  public:
    // Readable where it can be, to see the file's last byte; a FIFO, a device or a file we may
    // only write to is opened write-only, as those have no end to look at.
    explicit OpenFile(const std::string& path) {
        // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the write.
        constexpr int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        fd_ = open(path.c_str(), O_RDWR | flags, 0666);
        struct stat info;
        if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
            readable_ = true;
            return;
        }
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = open(path.c_str(), O_WRONLY | flags, 0666);
        error_ = fd_ < 0 ? static_cast<uint32_t>(errno) : 0;
        regular_ = fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    }
    ~OpenFile() {
        if (fd_ >= 0) {
            close(fd_);  // also releases the lock
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    uint32_t error() const { return error_; }
    bool readable() const { return readable_; }
    bool regular() const { return readable_ || regular_; }

  private:
    int fd_ = -1;
    uint32_t error_ = 0;
    bool readable_ = false;
    bool regular_ = false;
};

// False only when another process held the lock for the whole wait. A file system without locks
// (ENOLCK, say) appends unlocked, as O_APPEND alone still keeps each record whole.
bool Lock(int fd) {
    const auto until = std::chrono::steady_clock::now() + LOCK_WAIT;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(LOCK_POLL);
    }
}

// Whether the file ends in part of a line, left by a writer that was cut short.
bool EndsInPartOfALine(int fd) {
    struct stat info;
    char last = '\n';
    return fstat(fd, &info) == 0 && info.st_size > 0 &&
           pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

class PosixAppendOnlyFile final : public AppendOnlyFile {
  public:
    PosixAppendOnlyFile(std::string path, AppendSync sync) : path_(std::move(path)), sync_(sync) {}

    bool Append(std::string_view text, uint32_t& systemError) override {
        const OpenFile file(path_);
        if (file.fd() < 0) {
            systemError = file.error();
            return false;
        }
        if (!Lock(file.fd())) {
            systemError = EWOULDBLOCK;
            return false;
        }
        std::string line;
        struct stat before;
        const bool made = file.regular() && fstat(file.fd(), &before) == 0 && before.st_size == 0;
        line.reserve(text.size() + 1);
        if (file.readable() && EndsInPartOfALine(file.fd())) {
            line.push_back('\n');
        }
        line.append(text.data(), text.size());
        ssize_t written;
        do {
            written = write(file.fd(), line.data(), line.size());
        } while (written < 0 && errno == EINTR);  // interrupted before anything was written
        systemError = written < 0 ? static_cast<uint32_t>(errno) : 0;
        // A record is kept once on disk; a file begun by this record needs its name there too.
        // A FIFO or a device has nothing to sync.
        if (written == static_cast<ssize_t>(line.size()) &&
            (!file.regular() || sync_ == AppendSync::None ||
             (SyncFile(file.fd(), path_, systemError) &&
              (!made || SyncFolderOf(path_, systemError))))) {
            return true;
        }
        if (written > 0 && file.regular()) {
            // The offset is where this append ended: cut back to where it began.
            const off_t end = lseek(file.fd(), 0, SEEK_CUR);
            if (end >= written && ftruncate(file.fd(), end - written) != 0) {
                systemError = static_cast<uint32_t>(errno);
            }
        }
        return false;
    }

  private:
    std::string path_;
    AppendSync sync_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& path, uint32_t& systemError,
                                                     AppendSync sync) {
    const OpenFile file(path);
    systemError = file.error();
    if (file.fd() < 0) {
        return nullptr;
    }
    return std::make_unique<PosixAppendOnlyFile>(path, sync);
}

}  // namespace zorvane
