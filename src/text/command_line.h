#pragma once
// A Windows command line, one string that the program splits itself: built from arguments and
// split back as CommandLineToArgvW and the C runtime do. Portable, so that it is tested anywhere.

#include <string>
#include <vector>

namespace zorvane {

// One argument as the C runtime reads it back: quoted when it has blanks or quotes, backslashes
// doubled only where a quote follows them.
std::string QuoteCommandArgument(const std::string& arg);

// The arguments of a command line, the program's name first (read up to the next quote when it
// begins with one, as Windows does; backslashes are plain there).
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace zorvane
