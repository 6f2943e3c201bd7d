/*
 * Reads a file in pieces of up to 4096 bytes, opened as binary so no byte is translated.
 */
#include <cerrno>
#include <memory>

#include "text/file_stream.h"

namespace zorvane {

int ReadFileText(const std::string& path, std::string& text) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenFileStream(path, "rb"), &std::fclose);
    if (!file) {
        return errno != 0 ? errno : EIO;
    }
    text.clear();
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        text.append(buffer, got);
    }
    // fread gives 0 both at the end and on an error; only ferror tells them apart.
    return std::ferror(file.get()) ? EIO : 0;
}

}  // namespace zorvane
