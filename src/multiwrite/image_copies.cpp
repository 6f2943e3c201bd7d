#include "multiwrite/image_copies.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "writer/exit_codes.h"
#include "text/file_kind.h"
#include "text/utf8_path.h"
#include "framework/file.h"
#include "image/image.h"

namespace zorvane {

namespace {

constexpr const char* TEMP_PREFIX = "zorvane";

}  // namespace

int ImageCopies::Make(const std::string& image, size_t count, std::vector<std::string>& paths,
                      std::string& message) {
    if (const std::optional<std::string> problem = NotARegularFile(image)) {
        message = *problem;
        return EXIT_FILE_ERROR;
    }
    // Loaded as a single write loads it, with the same file errors. Each writer then loads its
    // copy of the whole buffer into the very same bytes. The file is read alone, as every image
    // is: another station of this PC starting at the same moment on the same file (services at
    // boot) holds it for a few milliseconds, which is waited for, not a failed start.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        try {
            imageBytes_ = LoadImageFile(image);
            break;
        } catch (const CFileException& e) {
            if (e.m_cause != CFileException::sharingViolation ||
                std::chrono::steady_clock::now() >= giveUp) {
                message = e.GetErrorMessage();
                return EXIT_FILE_ERROR;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Copy(PathUtf8(Utf8Path(image).filename()), count, paths, message);
}

int ImageCopies::Make(const std::vector<uint8_t>& image, const std::string& name, size_t count,
                      std::vector<std::string>& paths, std::string& message) {
    // As LoadImageFile leaves it: the bytes from 0, the rest zero.
    imageBytes_ = std::min(image.size(), IMAGE_BUFFER_SIZE);
    std::fill(std::copy_n(image.begin(), imageBytes_, ImageBuffer), ImageBuffer + IMAGE_BUFFER_SIZE,
              uint8_t{0});
    return Copy(name, count, paths, message);
}

int ImageCopies::Copy(const std::string& fileName, size_t count, std::vector<std::string>& paths,
                      std::string& message) {
    // What a station or write killed outright left behind goes first.
    TempFolder::RemoveAbandoned(TEMP_PREFIX);
    std::error_code error;
    folder_ = TempFolder::Make(TEMP_PREFIX, error);
    if (!folder_) {
        message = "Cannot make a temporary folder for the image's copies: " + error.message() + ".";
        return EXIT_INTERNAL;
    }
    const std::filesystem::path name = Utf8Path(fileName);
    for (size_t i = 0; i < count; ++i) {
        const std::filesystem::path copy = folder_->path() / std::to_string(i + 1) / name;
        std::error_code ec;
        std::filesystem::create_directory(copy.parent_path(), ec);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(ImageBuffer),
                  static_cast<std::streamsize>(IMAGE_BUFFER_SIZE));
        out.close();
        if (ec || !out.good()) {
            message = "Cannot write a copy of the image to " + PathUtf8(copy) + ".";
            return EXIT_INTERNAL;
        }
        paths.push_back(PathUtf8(copy));
    }
    return EXIT_OK;
}

}  // namespace zorvane
