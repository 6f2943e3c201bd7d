#pragma once
// A log file that a long-running program appends to for months: once the next text would take
// it past a size, it becomes FILE.1 (FILE.1 becomes FILE.2, and so on; the oldest beyond the
// number kept is deleted) and a new FILE begins.

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvane {

class RotatingLog {
  public:
    RotatingLog(std::string path, uint64_t maxBytes, int kept);
    ~RotatingLog();
    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // Opens (appends to) the file; false with why when it cannot be.
    bool Open(std::string& error);

    // Appends text, rotating first when needed. A rotation that fails (an older file held open
    // elsewhere) leaves the text appended to the current file: nothing is dropped.
    void Write(const std::string& text);

    const std::string& Path() const { return path_; }

  private:
    void Rotate();

    std::string path_;
    uint64_t maxBytes_;
    int kept_;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace zorvane
