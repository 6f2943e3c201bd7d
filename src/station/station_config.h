#pragma once
// The station's settings in a file: --config FILE reads them as CLI11 reads a TOML configuration
// (a key is a long option without its dashes, the image is "image"), and --print-config writes
// the settings in effect as such a file. The broker's password never goes into one.

#include <CLI/CLI.hpp>

#include <string>

namespace zorvane {

// Registers --config FILE on command. Each key of the file fills the option of its name unless the
// command line gave it; an unknown key, a key given twice or a value the option refuses is a usage
// error naming the file's line. image is the positional option that the key "image" fills.
CLI::Option* AddConfigOption(CLI::App& command, CLI::Option& image);

// The settings in effect on command (given, or their defaults), as a file --config reads back to
// the same settings; false with why when a value cannot be written so.
bool StationConfigText(const CLI::App& command, const CLI::Option& image, std::string& text,
                       std::string& error);

}  // namespace zorvane
