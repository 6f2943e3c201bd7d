#pragma once
// A new file that only its owner may read: where a private key is written. One file per
// platform: mode 0600 (POSIX), a protected DACL granting the current user alone (Windows).

#include <string>

namespace zorvane {

// Makes path with content, synced to stable storage; never replaces a file already there. False
// with why (the path as given in it).
bool WriteSecretFile(const std::string& path, const std::string& content, std::string& error);

}  // namespace zorvane
