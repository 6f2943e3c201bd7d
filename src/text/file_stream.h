#pragma once
// A C stream on a file named in UTF-8, the command line's form of a path; one file per platform.

#include <cstdio>
#include <string>

namespace zorvane {

// As std::fopen. On Windows, fopen would read path in the ANSI code page and open a file of
// another name, or none; there the path goes through UTF-16 (invalid UTF-8 opens nothing).
FILE* OpenFileStream(const std::string& path, const char* mode);

// The whole of a file's bytes into text. 0, or the reason it failed: errno of the open, or EIO
// when the file opened but could not be read to its end.
int ReadFileText(const std::string& path, std::string& text);

}  // namespace zorvane
