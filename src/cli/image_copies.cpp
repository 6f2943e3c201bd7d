/*
 * Loads an image once into the shared ImageBuffer and writes that buffer out as separate files,
 * each in a numbered subfolder of one new temporary folder. Make loads before it creates the
 * folder, so an unreadable image leaves nothing on disk. The destructor deletes the folder with
 * all copies, so the object must outlive everyone who still uses the paths.
 */
#include "cli/image_copies.h"

#include <cstdio>
#include <fstream>
#include <random>

#include "cli/exit_codes.h"
#include "cli/utf8_path.h"
#include "framework/file.h"
#include "image/image.h"

namespace zorvane::cli {

// Does nothing when no folder was made. The error code overload keeps a failed removal from
// throwing out of the destructor.
ImageCopies::~ImageCopies() {
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

int ImageCopies::Make(const std::string& image, size_t count, std::vector<std::string>& paths) {
    try {
        // Loaded as a single write loads it, with the same file errors. Each writer then
        // loads its copy of the whole buffer into the very same bytes.
        LoadImageFile(image);
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        return EXIT_FILE_ERROR;
    }
    if (!MakeFolder()) {
        std::fprintf(stderr, "Cannot make a temporary folder for the image's copies.\n");
        return EXIT_FILE_ERROR;
    }
    const std::filesystem::path name = Utf8Path(image).filename();
    for (size_t i = 0; i < count; ++i) {
        // The copies keep the image's own file name: app.bin for two ports becomes 1/app.bin and
        // 2/app.bin.
        const std::filesystem::path copy = folder_ / std::to_string(i + 1) / name;
        std::error_code ec;
        std::filesystem::create_directory(copy.parent_path(), ec);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(ImageBuffer),
                  static_cast<std::streamsize>(IMAGE_BUFFER_SIZE));
        out.close();
        // Covers both the folder and the file: ec comes from create_directory, the stream state
        // from opening, writing and closing.
        if (ec || !out.good()) {
            std::fprintf(stderr, "Cannot write a copy of the image to %s.\n",
                         PathUtf8(copy).c_str());
            return EXIT_FILE_ERROR;
        }
        // Appended only once the copy is complete. After a failure the earlier paths remain in the
        // list, so the caller must go by the exit code.
        paths.push_back(PathUtf8(copy));
    }
    return EXIT_OK;
}

// A new folder under the system's temporary folder, readable by this user only.
bool ImageCopies::MakeFolder() {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The name takes 8 characters of prefix and 16 hex digits, 25 bytes with the terminator.
        char name[32];
        std::snprintf(name, sizeof name, "zorvane-%08x%08x", random(), random());
        const std::filesystem::path folder = temp / name;
        // create_directory returns false for a folder that already exists, so one made by somebody
        // else is never adopted; the next attempt draws a new name.
        if (std::filesystem::create_directory(folder, ec)) {
            // Recorded before the permissions are set, so the destructor removes the folder even
            // if that step fails.
            folder_ = folder;
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            return !ec;
        }
    }
    return false;
}

}  // namespace zorvane::cli
