#pragma once
// The subcommands that work on image files alone: check, frames, pack.

#include <string>

namespace zorvane::cli {

int RunCheck(const std::string& path, bool json);
int RunFrames(const std::string& path, bool raw);

enum class PackKind { Program, Firmware };
int RunPack(PackKind kind, const std::string& contentPath, const std::string& outPath);

}  // namespace zorvane::cli
