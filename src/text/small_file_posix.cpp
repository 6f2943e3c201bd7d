// O_NONBLOCK: a FIFO without a writer opens at once (and is then refused by its kind); it changes
// nothing for a regular file's reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text/small_file.h"

namespace zorvane {

SmallFileRead ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text,
                              uint32_t& systemError) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return SmallFileRead::Failed;
    }
    SmallFileRead result = SmallFileRead::Read;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        systemError = static_cast<uint32_t>(errno);
        result = SmallFileRead::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        result = SmallFileRead::NotRegular;
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        result = SmallFileRead::TooLarge;
    }
    text.clear();
    char buffer[65536];
    while (result == SmallFileRead::Read) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            systemError = static_cast<uint32_t>(errno);
            result = SmallFileRead::Failed;
        } else if (got == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(got) > maxBytes) {
            result = SmallFileRead::TooLarge;  // it grew since it was looked at
        } else {
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    if (result != SmallFileRead::Read) {
        text.clear();
    }
    return result;
}

}  // namespace zorvane
