#pragma once
// The file production records are appended to. Each record goes out in one append by one system
// call, so the records of several processes sharing the file never interleave. One file per
// platform.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zorvane {

class AppendOnlyFile {
  public:
    virtual ~AppendOnlyFile() = default;

    // Opens the file (UTF-8 path) for appending only, creating it when missing, shared with other
    // writers. Null when it cannot be opened, with the system's error code.
    static std::unique_ptr<AppendOnlyFile> Open(const std::string& path, uint32_t& systemError);

    // Appends text at the file's end in one write. False when the system took less than all of it
    // (systemError 0) or none (its error code); nothing is ever retried, since a second write
    // could land after another process's record.
    virtual bool Append(std::string_view text, uint32_t& systemError) = 0;
};

}  // namespace zorvane
