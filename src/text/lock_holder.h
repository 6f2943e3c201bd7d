#pragma once
// Who holds a lock file: the station that takes the lock writes its process id at the file's
// start, and one refused reads it to name the holder. One file per platform.

#include <string>

#include "text/durable_file.h"

namespace zorvane {

// Replaces the file's content with this process's id. Without it the lock holds all the same;
// a station refused reads "unknown".
void WriteLockHolder(SystemFile file);

// The process id at the file's start; the holder writes it just after it takes the lock, so this
// waits a moment for it. "unknown" when none comes.
std::string LockHolderOf(SystemFile file);

}  // namespace zorvane
