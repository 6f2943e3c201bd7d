#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "multiwrite/process_id.h"

namespace zorvane {

uint64_t OwnProcessId() {
    return static_cast<uint64_t>(getpid());
}

bool ProcessGone(uint64_t pid) {
    if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) {
        return false;  // no process's id: nothing to say about it
    }
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace zorvane
