#include <windows.h>

#include <limits>

#include "multiwrite/process_id.h"

namespace zorvane {

uint64_t OwnProcessId() {
    return GetCurrentProcessId();
}

bool ProcessGone(uint64_t pid) {
    if (pid == 0 || pid > std::numeric_limits<DWORD>::max()) {
        return false;
    }
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    }
    // One that has ended but whose handle someone still holds is gone too.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

}  // namespace zorvane
