#pragma once

namespace zorvane {

// Exit codes of every subcommand; scripts on a production line depend on them.
enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_INVALID_IMAGE = 2,
    EXIT_FILE_ERROR = 3,
    EXIT_PORT = 4,
    EXIT_WRITE_FAILED = 5,
    // The command line itself could not go on: a pipe, a process or a temporary folder of its own
    // could not be made.
    EXIT_INTERNAL = 6,
    // `doctor` found something between this PC and a first write (each finding says what to do).
    EXIT_DOCTOR_FINDINGS = 7,
};

}  // namespace zorvane
