#pragma once
// A C stream on a file named in UTF-8, the command line's form of a path; one file per platform.

#include <cstdio>
#include <string>

namespace zorvane {

// As std::fopen. On Windows, fopen would read path in the ANSI code page and open a file of
// another name, or none; there the path goes through UTF-16 (invalid UTF-8 opens nothing).
FILE* OpenFileStream(const std::string& path, const char* mode);

}  // namespace zorvane
