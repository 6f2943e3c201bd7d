/*
 * Opens a path through strict UTF-16 conversion; when that fails it sets errno itself, so callers
 * find a reason there as after _wfopen.
 */
#include "text/file_stream.h"

#include <cerrno>

#include "text/utf8_win32.h"

namespace zorvane {

FILE* OpenFileStream(const std::string& path, const char* mode) {
    std::wstring widePath;
    if (!Utf8ToUtf16(path, widePath)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(widePath.c_str(), Utf8ToUtf16(std::string_view(mode)).c_str());
}

}  // namespace zorvane
