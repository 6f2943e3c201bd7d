#pragma once
// The program's arguments and standard streams as the system hands them over; one file per
// platform.

#include <cstdio>
#include <string>
#include <vector>

namespace zorvane {

// The arguments as UTF-8, whatever the system's own code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool IsTerminal(FILE* stream);

// Lets stdout carry raw bytes (no newline translation).
void SetBinaryOutput(FILE* stream);

}  // namespace zorvane
