#include <cstdio>

#include "writer/exit_codes.h"
#include "sim/simulated_write.h"

namespace zorvane {

int RunSimulatedWrite(const SimulatedWriteOptions&) {
    std::fprintf(stderr,
                 "--simulate needs a pseudo-terminal, which Windows does not have. Run "
                 "zorvane-sim on Linux, or connect a controller and use --port COMn.\n");
    return EXIT_USAGE;
}

}  // namespace zorvane
