/*
 * Makes a uniquely named folder under the system's temporary folder, deletes it with its object,
 * and sweeps up those whose process ended without doing so. The folder's name ties the two halves
 * together: Make writes the process id and 16 hex digits into it, and OwnerOf accepts only that
 * form, so the two must change together. RemoveAbandoned asks ProcessGone about the id it reads
 * back. Both it and the destructor delete through RemoveTree, which reports no errors.
 */
#include "multiwrite/temp_folder.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "text/utf8_path.h"
#include "multiwrite/process_id.h"

namespace zorvane {

std::unique_ptr<TempFolder> TempFolder::Make(const std::string& prefix, std::error_code& error) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return nullptr;
    }
    std::random_device random;
    // A name that exists already is someone else's: try another.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // At most 39 bytes are used: two dashes, 20 digits of a 64-bit id, 16 hex digits and the
        // terminator.
        char name[48];
        std::snprintf(name, sizeof name, "-%llu-%08x%08x",
                      static_cast<unsigned long long>(OwnProcessId()), random(), random());
        const std::filesystem::path folder = temp / (prefix + name);
        // False without an error means the folder was there already; only that case goes on to the
        // next attempt.
        if (std::filesystem::create_directory(folder, error)) {
            // Owned before the permissions are set: if that step fails, returning null destroys
            // made, which removes the folder again.
            std::unique_ptr<TempFolder> made(new TempFolder(folder));
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            return error ? nullptr : std::move(made);
        }
        if (error) {
            return nullptr;
        }
    }
    // After 16 taken names error is still clear, so it has to be set for the null to carry a
    // reason.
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
    // The iterator ended with its loop and closed this directory, so the recursion does not add an
    // open one per level.
    for (const std::filesystem::path& folder : subfolders) {
        RemoveTree(folder);
    }
    for (const std::filesystem::path& file : files) {
        std::filesystem::remove(file, error);
    }
    std::filesystem::remove(dir, error);
}

}  // namespace

namespace {

// The process id in a name that Make gave with prefix: prefix-<digits>-<16 hex digits>.
std::optional<uint64_t> OwnerOf(const std::string& name, const std::string& prefix) {
    constexpr size_t RANDOM_DIGITS = 16;
    // The 3 stands for two dashes and at least one digit. Checking the length first keeps the
    // indexes that follow inside the name.
    if (name.size() < prefix.size() + 3 + RANDOM_DIGITS ||
        name.compare(0, prefix.size(), prefix) != 0 || name[prefix.size()] != '-' ||
        name[name.size() - RANDOM_DIGITS - 1] != '-') {
        return std::nullopt;
    }
    for (size_t i = name.size() - RANDOM_DIGITS; i < name.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) {
            return std::nullopt;
        }
    }
    // With a 2-character prefix and id 4711 the name has 24 characters: 24 - 16 - 2 - 2 = 4
    // digits, starting at index 3.
    const std::string digits =
        name.substr(prefix.size() + 1, name.size() - RANDOM_DIGITS - 2 - prefix.size());
    // Nineteen digits always fit in uint64_t, so the sum below cannot overflow; twenty might not.
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    uint64_t pid = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        pid = pid * 10 + static_cast<uint64_t>(c - '0');
    }
    return pid;
}

}  // namespace

void TempFolder::RemoveAbandoned(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        return;
    }
    // Gathered first and removed afterwards, so the listing is not changed while it is being read.
    std::vector<std::filesystem::path> abandoned;
    for (std::filesystem::directory_iterator it(temp, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        const std::optional<uint64_t> owner = OwnerOf(PathUtf8(it->path().filename()), prefix);
        // An id that a new process has since been given reads as alive, so such a folder stays for
        // now.
        if (owner && *owner != OwnProcessId() && it->is_directory(kind) && !it->is_symlink(kind) &&
            ProcessGone(*owner)) {
            abandoned.push_back(it->path());
        }
    }
    for (const std::filesystem::path& folder : abandoned) {
        RemoveTree(folder);
    }
}

TempFolder::~TempFolder() {
    RemoveTree(path_);  // nothing more can be done about a folder that will not go
}

}  // namespace zorvane
