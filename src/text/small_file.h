#pragma once
// A small file read whole, for settings and secrets: a regular file only, up to a size the caller
// states, so that a FIFO or a device is refused at once instead of blocking the reader, and a huge
// file instead of filling memory. The open that cannot block is the platform's (small_file_*.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvane {

// The largest settings or password file read: far above any real one.
constexpr size_t kSmallFileMaxBytes = 1024 * 1024;

// The whole of the regular file at path into text, when it holds at most maxBytes. Otherwise why
// not, to follow "PATH ": "is a directory", "is not a regular file (a FIFO, a device or a
// socket)", "is larger than 1 MiB", or ": " and the system's reason.
std::optional<std::string> ReadSmallFile(const std::string& path, std::string& text,
                                         size_t maxBytes = kSmallFileMaxBytes);

enum class SmallFileRead { Read, NotRegular, TooLarge, Failed };

// The platform's half: opens path without waiting for a writer or a device, then reads it only
// when it is a regular file of at most maxBytes; systemError is set on Failed.
SmallFileRead ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text,
                              uint32_t& systemError);

}  // namespace zorvane
