#include <windows.h>

#include <atomic>

#include "station/stop_requests.h"

namespace zorvane {

namespace {

std::atomic<int> requests{0};

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            requests.fetch_add(1);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process soon after this returns: every write in progress is
            // cut and recorded as such, as a second Ctrl-C would.
            requests.fetch_add(2);
            Sleep(2000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void CatchStopRequests() {
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void RequestStop() {
    requests.fetch_add(1);
}

int StopRequestCount() {
    return requests.load();
}

}  // namespace zorvane
