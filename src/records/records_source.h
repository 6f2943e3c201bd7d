#pragma once
// A records file read back, shared with the writers that may be appending to it at the time, or
// the standard input. One file per platform.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

class RecordsSource {
  public:
    virtual ~RecordsSource() = default;

    // Opens the file (UTF-8 path) for reading, without keeping anyone else from reading or
    // appending to it. Null when it cannot be opened, with the system's error code.
    static std::unique_ptr<RecordsSource> Open(const std::string& path, uint32_t& systemError);
    // The standard input, left open when the source goes.
    static std::unique_ptr<RecordsSource> StandardInput();

    // Reads up to size bytes: how many came, 0 at the end, -1 on an error (with its code).
    virtual int64_t Read(char* buffer, size_t size, uint32_t& systemError) = 0;
};

}  // namespace zorvane
