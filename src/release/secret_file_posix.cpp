/*
 * Creates a file with mode 0600 and writes a secret into it, reporting success only after write,
 * fsync and close have all succeeded. The first failure is held in code, so closing and removing
 * the partial file happen in one place.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "release/secret_file.h"
#include "text/system_error.h"

namespace zorvane {

bool WriteSecretFile(const std::string& path, const std::string& content, std::string& error) {
    // O_EXCL: an existing key is never overwritten, and a link planted at path is not followed.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        error = path + ": " +
                (code == EEXIST ? std::string("a file of that name is already there; it is left "
                                              "as it is")
                                : SystemErrorMessage(static_cast<uint32_t>(code)));
        return false;
    }
    size_t written = 0;
    int code = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        // A signal that came before any byte was written is no failure; a short write just moves
        // written on.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands for it.
            code = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (code == 0 && fsync(fd) != 0) {
        code = errno;
    }
    // The descriptor is closed after a failure too, but an earlier error code is kept.
    if (close(fd) != 0 && code == 0) {
        code = errno;
    }
    if (code != 0) {
        unlink(path.c_str());  // half a key is no key
        error = path + ": " + SystemErrorMessage(static_cast<uint32_t>(code));
        return false;
    }
    return true;
}

}  // namespace zorvane
