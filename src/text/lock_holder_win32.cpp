/*
 * Writes this process's id into a lock file and polls for another's: up to 20 reads, 10 ms apart,
 * so about 200 ms before "unknown".
 */
#include <windows.h>

#include "text/lock_holder.h"

namespace zorvane {

void WriteLockHolder(SystemFile file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    OVERLAPPED start{};
    // SetEndOfFile cuts the file at its pointer, so the pointer goes to 0 first.
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(handle)) {
        WriteFile(handle, pid.data(), static_cast<DWORD>(pid.size()), &written, &start);
    }
}

std::string LockHolderOf(SystemFile file) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        DWORD read = 0;
        // A zeroed OVERLAPPED makes each try read from offset 0, wherever the last one left the
        // file pointer.
        OVERLAPPED start{};
        if (ReadFile(reinterpret_cast<HANDLE>(file), text, sizeof text - 1, &read, &start) &&
            read > 0) {
            std::string pid(text, read);
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) {
                pid.pop_back();
            }
            return pid;
        }
        Sleep(10);
    }
    return "unknown";
}

}  // namespace zorvane
