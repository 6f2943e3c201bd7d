/*
 * Writes this process's id into a lock file and polls for another's, with offsets given in each
 * call, so the descriptor's own position does not matter.
 */
#include <unistd.h>

#include <chrono>
#include <thread>

#include "text/lock_holder.h"

namespace zorvane {

void WriteLockHolder(SystemFile file) {
    const int fd = static_cast<int>(file);
    const std::string pid = std::to_string(getpid()) + "\n";
    // The file is emptied first, or a longer old id would show through: "7" and a newline written
    // over "12345" would leave "345" behind them.
    const bool written = ftruncate(fd, 0) == 0 &&
                         pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(written);
}

std::string LockHolderOf(SystemFile file) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        const ssize_t n = pread(static_cast<int>(file), text, sizeof text - 1, 0);
        if (n > 0) {
            std::string pid(text, static_cast<size_t>(n));
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) {
                pid.pop_back();
            }
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "unknown";
}

}  // namespace zorvane
