#pragma once
// What kind of thing a path names, for the command line's messages about an image's path.

#include <optional>
#include <string>

namespace zorvane {

// Why the thing at path cannot be an image though it exists: "PATH is a directory." or "PATH is
// not a regular file." (a FIFO, a device, a socket), with the path as given. Nothing for a
// regular file or a path that cannot be looked at (opening it then says why). It only looks:
// nothing is opened, so a FIFO without a writer cannot block it.
std::optional<std::string> NotARegularFile(const std::string& path);

}  // namespace zorvane
