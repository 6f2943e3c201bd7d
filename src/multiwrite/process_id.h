#pragma once
// Process ids, so that what a process leaves on disk can be told from a live one's; one file per
// platform.

#include <cstdint>

namespace zorvane {

// This process's id.
uint64_t OwnProcessId();

// Whether no process has this id any more (it ended, and nobody holds it). A process that may
// exist, or that cannot be looked at, is not gone.
bool ProcessGone(uint64_t pid);

}  // namespace zorvane
