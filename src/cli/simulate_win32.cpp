/*
 * Answers a simulated write with a message on standard error and a usage exit code, without
 * starting any write.
 */
#include <cstdio>

#include "writer/exit_codes.h"
#include "cli/simulate.h"

namespace zorvane::cli {

int RunSimulatedWrite(WriteOptions) {
    std::fprintf(stderr,
                 "--simulate needs a pseudo-terminal, which Windows does not have. Run "
                 "zorvane-sim on Linux, or connect a controller and use --port COMn.\n");
    return EXIT_USAGE;
}

}  // namespace zorvane::cli
