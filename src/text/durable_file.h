#pragma once
// Writing that survives a power cut: what the station calls kept is on stable storage before it
// says so. The report syncs each line it appends; the spool puts each record in place whole. One
// file per platform: fdatasync and a synced folder (POSIX), FlushFileBuffers and a rename made
// with MOVEFILE_WRITE_THROUGH (Windows).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zorvane {

// An open file of the system: a descriptor (POSIX) or a HANDLE (Windows).
using SystemFile = std::intptr_t;

// What was written to file (named path) goes to stable storage, with what reading it back needs
// (its length). False with the system's error code.
bool SyncFile(SystemFile file, const std::string& path, uint32_t& systemError);

// The entry of path in its folder goes to stable storage, so a file just made is still there
// after a power cut. Windows keeps a folder's entries in its journal: nothing to do there.
bool SyncFolderOf(const std::string& path, uint32_t& systemError);

// Puts content at path, replacing any file there, as one whole file that survives a power cut:
// written under temporary, synced, renamed over path, and the rename itself made durable. False
// with the system's error code; then temporary is gone, and path is as it was or, when only the
// rename's durability failed, holds the content.
bool ReplaceFileDurably(const std::string& temporary, const std::string& path,
                        std::string_view content, uint32_t& systemError);

// Tests see each durable step as it succeeds: "sync" (a file's data), "sync folder" (the folder
// holding path) or "rename" (temporary to path), with the path it concerns. Empty: no one looks.
// Set only while nothing writes.
using DurableStepWatch = std::function<void(std::string_view step, const std::string& path)>;
void WatchDurableSteps(DurableStepWatch watch);

}  // namespace zorvane
