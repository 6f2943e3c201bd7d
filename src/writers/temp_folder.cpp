#include "writers/temp_folder.h"

#include <cstdio>
#include <random>
#include <vector>

namespace zorvane {

std::unique_ptr<TempFolder> TempFolder::Make(const std::string& prefix, std::error_code& error) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return nullptr;
    }
    std::random_device random;
    // A name that exists already is someone else's: try another.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[24];
        std::snprintf(name, sizeof name, "-%08x%08x", random(), random());
        const std::filesystem::path folder = temp / (prefix + name);
        if (std::filesystem::create_directory(folder, error)) {
            std::unique_ptr<TempFolder> made(new TempFolder(folder));
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            return error ? nullptr : std::move(made);
        }
        if (error) {
            return nullptr;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return nullptr;
}

namespace {

// Like remove_all, but holding one directory open at a time: the folder must go even when the
// process is short of file descriptors, which is often why a child could not be started.
void RemoveTree(const std::filesystem::path& dir) {
    std::error_code error;
    std::vector<std::filesystem::path> subfolders;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        (it->is_directory(error) && !it->is_symlink(error) ? subfolders : files)
            .push_back(it->path());
    }
    for (const std::filesystem::path& folder : subfolders) {
        RemoveTree(folder);
    }
    for (const std::filesystem::path& file : files) {
        std::filesystem::remove(file, error);
    }
    std::filesystem::remove(dir, error);
}

}  // namespace

TempFolder::~TempFolder() {
    RemoveTree(path_);  // nothing more can be done about a folder that will not go
}

}  // namespace zorvane
