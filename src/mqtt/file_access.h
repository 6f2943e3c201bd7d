#pragma once
// What the file system says of a secret's file, for a warning: the platform's half is
// file_access_posix.cpp or file_access_win32.cpp.

#include <string>

namespace zorvane {

// True when users other than the file's owner may read it (POSIX: its group or others have read
// permission). False when that cannot be told, and on Windows, whose ACLs are not judged here.
bool OthersMayRead(const std::string& path);

}  // namespace zorvane
