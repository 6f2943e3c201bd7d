#include <sys/prctl.h>

#include "text/process_secret.h"

namespace zorvane {

void ProtectProcessSecret() {
    // Not dumpable: no core file, and /proc/PID/mem, environ and ptrace closed to the same user.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace zorvane
