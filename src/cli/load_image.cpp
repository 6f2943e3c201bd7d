/*
 * Loads an image file into the shared image buffer and validates it there, turning each kind of
 * failure into a message on stderr and an exit code.
 */
#include <cstdio>

#include "cli/command.h"
#include "framework/file.h"
#include "image/image.h"
#include "text/file_kind.h"
#include "writer/exit_codes.h"
#include "writer/writer.h"

namespace zorvane::cli {

std::optional<ImagePlan> LoadAndValidate(const std::string& path, int& exitCode, size_t* loaded) {
    // Asked before the load, so a path that is no regular file is refused without being opened as
    // an image.
    if (const std::optional<std::string> problem = NotARegularFile(path)) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        exitCode = EXIT_FILE_ERROR;
        return std::nullopt;
    }
    try {
        const size_t bytes = LoadImageFile(path);
        if (loaded != nullptr) {
            *loaded = bytes;
        }
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        exitCode = EXIT_FILE_ERROR;
        return std::nullopt;
    }
    std::optional<ImagePlan> plan = ValidateImage();
    if (!plan) {
        std::fprintf(stderr, "%s\n", StatusText(WriteStatus::InvalidImage));
        // exitCode is written only on failure, so callers set it beforehand.
        exitCode = EXIT_INVALID_IMAGE;
    }
    return plan;
}

}  // namespace zorvane::cli
