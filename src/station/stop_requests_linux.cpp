#include <signal.h>

#include <atomic>

#include "station/stop_requests.h"

namespace zorvane {

namespace {

std::atomic<int> requests{0};

void OnSignal(int) {
    requests.fetch_add(1);
}

}  // namespace

void CatchStopRequests() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) is a stop request too: the writes in progress still finish.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // Output to a closed terminal or a pipe whose reader has gone must not end the station.
    ::signal(SIGPIPE, SIG_IGN);
}

void RequestStop() {
    requests.fetch_add(1);
}

int StopRequestCount() {
    return requests.load();
}

}  // namespace zorvane
