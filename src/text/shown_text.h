#pragma once
// Text from outside (a label, a name, a topic) as a console or a table may show it, whatever it
// holds.

#include <cstddef>
#include <string>

namespace zorvane {

// text with each control character (C0, DEL, C1) and each byte that is not UTF-8 escaped (\x1b,
// \u009b, \xff) and a backslash doubled, so that nothing in it drives the terminal, breaks a line
// or a table, or reads as an escape it is not; cut short ("...") after maxBytes of it.
std::string ShownText(const std::string& text, size_t maxBytes = std::string::npos);

}  // namespace zorvane
