#pragma once
// The station's settings in a file: --config FILE reads them from a TOML 1.0 document (a key is a
// long option without its dashes, the image is "image"; each value of its option's type), and
// --print-config writes the settings in effect as such a file. The broker's password never goes
// into one. A file that the earlier --print-config wrote, whose strings knew no escapes, is read as
// it meant them (earlier_settings.h).

#include <CLI/CLI.hpp>

#include <string>

namespace zorvane {

// Registers --config FILE on command. Each key of the file fills the option of its name unless the
// command line gave it; a file that is not a regular one of at most 1 MiB, not valid TOML, an
// unknown key, a table, a key given twice, a value of another type or one the option refuses is a
// usage error naming the file's line. A whole number for a text option is taken as its digits.
// image is the positional option that the key "image" fills.
CLI::Option* AddConfigOption(CLI::App& command, CLI::Option& image);

// The settings in effect on command (given, or their defaults), as a TOML file that --config (or
// any TOML reader) reads back to the same settings; false with why when a value cannot be written
// so (a value that is not UTF-8).
bool StationConfigText(const CLI::App& command, const CLI::Option& image, std::string& text,
                       std::string& error);

}  // namespace zorvane
