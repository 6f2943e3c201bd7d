#pragma once
// A folder of the command line's own under the system's temporary folder (TMPDIR, or TMP/TEMP on
// Windows), readable by this user only and removed with the object on every path out.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace zorvane {

class TempFolder {
  public:
    // A new folder named prefix-<this process's id>-<random>; null with the reason in error when
    // none could be made.
    static std::unique_ptr<TempFolder> Make(const std::string& prefix, std::error_code& error);
    // Removes the folders named as Make names them whose process is gone: what a process killed
    // outright left behind. A live process's folder is never touched.
    static void RemoveAbandoned(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace zorvane
