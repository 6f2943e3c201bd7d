// CFile over POSIX descriptors. An advisory lock stands in for the unshared open of Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framework/file.h"

CFileException::Cause CFileException::OsErrorToCause(int64_t osError) {
    switch (osError) {
        case 0:
            return none;
        case ENOENT:
            return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return badPath;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:  // Windows refuses a folder with access denied
            return accessDenied;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case EWOULDBLOCK:  // the lock of another program
            return sharingViolation;
        case EIO:
            return hardIO;
        case ENOSPC:
            return diskFull;
        default:
            return genericException;
    }
}

namespace {

[[noreturn]] void Throw(int error, const std::string& name) {
    throw CFileException(CFileException::OsErrorToCause(error), error, name);
}

// A missing folder on the way is an incorrect path, as Windows reports it; only a missing last
// component means the file itself was not found.
bool ParentExists(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return true;
    }
    struct stat st {};
    return stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FullPath(const std::string& path) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string full(resolved);
        free(resolved);
        return full;
    }
    return path;
}

}  // namespace

CFile::CFile(const std::string& path, unsigned /*flags*/) {
    if (path.empty()) {
        throw CFileException(CFileException::badPath, ENOENT, path);
    }
    // Without blocking: a FIFO with no writer (or a device) must not hang the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !ParentExists(path)) {
            throw CFileException(CFileException::badPath, error, path);
        }
        Throw(error, path);
    }
    // Only a regular file is an image; anything else is refused as Windows refuses a folder.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        close(fd);
        Throw(error, path);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        Throw(error, path);
    }
    m_handle = fd;
    m_path = FullPath(path);
}

CFile::~CFile() {
    if (m_handle >= 0) {
        close(static_cast<int>(m_handle));
    }
}

unsigned CFile::Read(void* buffer, unsigned count) {
    auto* out = static_cast<char*>(buffer);
    unsigned total = 0;
    // read() may return less than asked before the end (signals, special files): go on to the end.
    while (total < count) {
        ssize_t n = read(static_cast<int>(m_handle), out + total, count - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Throw(errno, m_path);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<unsigned>(n);
    }
    return total;
}

void CFile::Close() {
    if (m_handle < 0) {
        return;
    }
    int fd = static_cast<int>(m_handle);
    m_handle = -1;
    if (close(fd) != 0) {
        Throw(errno, std::string());
    }
}
