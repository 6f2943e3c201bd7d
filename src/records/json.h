#pragma once
// JSON text as the command line writes it: strings from UTF-8 with every character a reader would
// choke on escaped.

#include <string>
#include <string_view>

namespace zorvane {

// Appends text as a quoted JSON string. Quotes, backslashes and control characters are escaped;
// UTF-8 passes as it is, and bytes that are not UTF-8 (a POSIX path may hold any) become U+FFFD,
// so the line stays valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zorvane
