#include <cstdio>

#include "archive/archive_run.h"
#include "writer/exit_codes.h"

namespace zorvane {

// The archive is the plant server's: libpq and the session it holds open for weeks are built for
// Linux only.
int RunArchiveCommand(const ArchiveRunOptions&, ArchiveState&, ArchiveView&, ArchiveEnd&) {
    std::fprintf(stderr,
                 "This build of zorvane-cli has no archive: run `zorvane-cli archive` on Linux "
                 "(the plant's server).\n");
    return EXIT_USAGE;
}

}  // namespace zorvane
