// FlushFileBuffers puts a file's data and length on disk; MOVEFILE_WRITE_THROUGH returns only once
// the rename is on disk. NTFS journals a folder's entries, so a folder has nothing to sync.
#include <windows.h>

#include <algorithm>

#include "text/durable_file_steps.h"
#include "text/utf8_win32.h"

namespace zorvane {

bool SyncFile(SystemFile file, const std::string& path, uint32_t& systemError) {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file))) {
        systemError = GetLastError();
        return false;
    }
    DurableStepDone("sync", path);
    return true;
}

bool SyncFolderOf(const std::string&, uint32_t& systemError) {
    systemError = 0;
    return true;
}

bool ReplaceFileDurably(const std::string& temporary, const std::string& path,
                        std::string_view content, uint32_t& systemError) {
    std::wstring wideTemporary, widePath;
    // The conversion is strict: a name with invalid UTF-8 fails here, before a file is made, and
    // cannot turn into another name.
    if (!Utf8ToUtf16(temporary, wideTemporary) || !Utf8ToUtf16(path, widePath)) {
        systemError = ERROR_INVALID_NAME;
        return false;
    }
    // CREATE_ALWAYS empties whatever an interrupted run left under this name. Others may read the
    // file while it is open, but not write it.
    const HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        systemError = GetLastError();
        return false;
    }
    bool done = true;
    while (done && !content.empty()) {
        // WriteFile counts in 32 bits, so a larger size must be cut into pieces of at most 1 GiB:
        // 2.5 GiB goes out as 1, 1 and 0.5 when each write is taken whole.
        const auto count = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), count, &written, nullptr)) {
            systemError = GetLastError();
            done = false;
        } else if (written == 0) {
            systemError = ERROR_DISK_FULL;
            done = false;
        }
        content.remove_prefix(written);
    }
    done = done && SyncFile(reinterpret_cast<SystemFile>(file), temporary, systemError);
    // The handle must be closed before the move and the deletion below: it was opened without
    // FILE_SHARE_DELETE, so Windows would refuse both.
    CloseHandle(file);
    if (done && !MoveFileExW(wideTemporary.c_str(), widePath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        systemError = GetLastError();
        done = false;
    }
    // The error code was saved at the step that failed, since DeleteFileW may replace the last
    // error.
    if (!done) {
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    DurableStepDone("rename", path);
    return true;
}

}  // namespace zorvane
