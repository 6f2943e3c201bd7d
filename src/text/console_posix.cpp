/*
 * Copies argv byte for byte, with no check that it is UTF-8; stdout needs no switch because POSIX
 * translates no newlines.
 */
#include "text/console.h"

#include <unistd.h>

namespace zorvane {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

void SetBinaryOutput(FILE*) {}

}  // namespace zorvane
