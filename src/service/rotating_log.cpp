#include "service/rotating_log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text/file_stream.h"
#include "text/utf8_path.h"

namespace zorvane {

RotatingLog::RotatingLog(std::string path, uint64_t maxBytes, int kept)
    : path_(std::move(path)), maxBytes_(maxBytes), kept_(kept) {}

RotatingLog::~RotatingLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool RotatingLog::Open(std::string& error) {
    file_ = OpenFileStream(path_, "ab");
    if (file_ == nullptr) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    std::error_code failed;
    const uintmax_t size = std::filesystem::file_size(Utf8Path(path_), failed);
    size_ = failed ? 0 : size;
    return true;
}

void RotatingLog::Rotate() {
    namespace fs = std::filesystem;
    const auto numbered = [this](int n) { return Utf8Path(path_ + "." + std::to_string(n)); };
    std::error_code failed;
    fs::remove(numbered(kept_), failed);
    for (int n = kept_ - 1; n >= 1; --n) {
        if (fs::exists(numbered(n), failed)) {
            fs::rename(numbered(n), numbered(n + 1), failed);
        }
    }
    std::fclose(file_);
    fs::rename(Utf8Path(path_), numbered(1), failed);
    // When the file could not be renamed it goes on growing, and is tried again once another
    // maxBytes have gone into it, not at every line (each try shifts, and so drops, the oldest).
    file_ = OpenFileStream(path_, "ab");
    size_ = 0;
}

void RotatingLog::Write(const std::string& text) {
    if (file_ == nullptr) {
        return;
    }
    if (kept_ > 0 && size_ > 0 && size_ + text.size() > maxBytes_) {
        Rotate();
        if (file_ == nullptr) {
            return;
        }
    }
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
    size_ += text.size();
}

}  // namespace zorvane
