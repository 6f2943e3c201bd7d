/*
 * Hands the path's bytes to fopen unchanged, since POSIX needs no conversion.
 */
#include "text/file_stream.h"

namespace zorvane {

FILE* OpenFileStream(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace zorvane
