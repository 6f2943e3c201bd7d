// fdatasync puts a file's data and its length on disk; a new name (a file made, a rename) is on
// disk only once the folder that holds it is synced too.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "text/durable_file_steps.h"

namespace zorvane {

namespace {

// Takes what stands before the last slash: "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives
// ".", the current folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file system that cannot sync a folder (EINVAL) has nothing more to put on disk.
bool SyncFolder(const std::string& folder, uint32_t& systemError) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return false;
    }
    int result;
    // A signal can interrupt the sync before it is done, so EINTR means another try, not a
    // failure.
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    // errno is read before close, which may overwrite it. EINVAL becomes 0 and from here on counts
    // as success.
    systemError = result == 0 || errno == EINVAL ? 0 : static_cast<uint32_t>(errno);
    close(fd);
    if (systemError != 0) {
        return false;
    }
    DurableStepDone("sync folder", folder);
    return true;
}

// One write may take only part of the content: when 4 of 10 bytes go out, remove_prefix leaves the
// last 6 for the next turn. Empty content succeeds without a write.
bool WriteAll(int fd, std::string_view content, uint32_t& systemError) {
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk; going on
            // could loop forever.
            systemError = written < 0 ? static_cast<uint32_t>(errno) : ENOSPC;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

bool SyncFile(SystemFile file, const std::string& path, uint32_t& systemError) {
    int result;
    do {
        result = fdatasync(static_cast<int>(file));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        systemError = static_cast<uint32_t>(errno);
        return false;
    }
    DurableStepDone("sync", path);
    return true;
}

bool SyncFolderOf(const std::string& path, uint32_t& systemError) {
    return SyncFolder(FolderOf(path), systemError);
}

bool ReplaceFileDurably(const std::string& temporary, const std::string& path,
                        std::string_view content, uint32_t& systemError) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        systemError = static_cast<uint32_t>(errno);
        return false;
    }
    // The data is synced before the rename; otherwise a power cut could leave path naming a file
    // whose content never reached the disk.
    bool done = WriteAll(fd, content, systemError) && SyncFile(fd, temporary, systemError);
    // close runs whether or not the write succeeded, and its error counts only when nothing failed
    // before, so the first error code is kept.
    if (close(fd) != 0 && done) {
        systemError = static_cast<uint32_t>(errno);
        done = false;
    }
    if (done && std::rename(temporary.c_str(), path.c_str()) != 0) {
        systemError = static_cast<uint32_t>(errno);
        done = false;
    }
    // systemError already holds the reason, so unlink may change errno without harm.
    if (!done) {
        unlink(temporary.c_str());
        return false;
    }
    DurableStepDone("rename", path);
    return SyncFolderOf(path, systemError);
}

}  // namespace zorvane
