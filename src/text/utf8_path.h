#pragma once
// The command line keeps paths as UTF-8; std::filesystem on Windows would read a plain string in
// the system's code page instead.

#include <filesystem>
#include <string>

namespace zorvane {

inline std::filesystem::path Utf8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace zorvane
