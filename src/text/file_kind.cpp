/*
 * Looks up what a path names, following symbolic links, and words a message when it exists but is
 * no regular file.
 */
#include "text/file_kind.h"

#include <filesystem>
#include <system_error>

#include "text/utf8_path.h"

namespace zorvane {

std::optional<std::string> NotARegularFile(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(Utf8Path(path), error);
    // The error_code overload reports a failed lookup here instead of throwing.
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) {
        return std::nullopt;
    }
    if (std::filesystem::is_directory(status)) {
        return path + " is a directory.";
    }
    return path + " is not a regular file.";
}

}  // namespace zorvane
