// O_APPEND moves to the end and writes in one step, and a regular file takes a write of a few
// hundred bytes whole, so concurrent appenders each land one complete line.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "records/append_only_file.h"

namespace zorvane {

namespace {

class PosixAppendOnlyFile final : public AppendOnlyFile {
  public:
    explicit PosixAppendOnlyFile(int fd) : fd_(fd) {}
    ~PosixAppendOnlyFile() override { close(fd_); }

    bool Append(std::string_view text, uint32_t& systemError) override {
        ssize_t written;
        do {
            written = write(fd_, text.data(), text.size());
        } while (written < 0 && errno == EINTR);  // interrupted before anything was written
        if (written < 0) {
            systemError = static_cast<uint32_t>(errno);
            return false;
        }
        systemError = 0;
        return static_cast<size_t>(written) == text.size();
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& path,
                                                     uint32_t& systemError) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the write's start.
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return nullptr;
    }
    systemError = 0;
    return std::make_unique<PosixAppendOnlyFile>(fd);
}

}  // namespace zorvane
