#pragma once
// Settings files that zorvane-cli's earlier --print-config wrote, before settings files were read
// as TOML 1.0. That writer put a value between double quotes as it was, backslashes and all
// ("C:\images\fw.bin"), a value holding a double quote or of one character between single quotes,
// and any value that reads as a number (or true, false, inf, nan) bare. Such files are on plants'
// PCs, a service's among them, and must go on meaning what they meant.

#include <string>
#include <string_view>

namespace zorvane::cli {

// The first line of every file the earlier writer made.
inline constexpr std::string_view kEarlierSettingsFirstLine =
    "# zorvane-cli station settings: zorvane-cli station --config FILE";

// The first line of every file --print-config writes now: what tells its files from the earlier
// ones.
inline constexpr std::string_view kSettingsFirstLine =
    "# zorvane-cli station settings, format 2 (TOML 1.0): zorvane-cli station --config FILE";

// Whether text (a settings file's whole text) is one the earlier writer made: it begins with that
// writer's first line (after a UTF-8 BOM, if an editor added one) and holds no line of the writer
// of now.
bool IsEarlierSettings(std::string_view text);

// text of an earlier file as a TOML document that holds what the earlier writer meant: each value
// between double quotes as its raw text, escaped; each bare value that is no plain decimal integer
// or true or false as a string of its raw text. Lines, comments and the rest stay as they are, so
// the parser's errors name the file's own lines.
std::string EarlierSettingsAsToml(std::string_view text);

}  // namespace zorvane::cli
