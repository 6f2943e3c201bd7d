#pragma once
// What PostgreSQL's text keeps, and a message's bytes as a log line can show them: a topic or a
// payload comes from the broker as bytes, which a hostile or broken broker need not make UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvane {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view text);

// text as a line of the log shows it: well-formed UTF-8 kept, any other byte and every control
// character as \xNN, and at most limit bytes of it followed by "..." when longer.
std::string Printable(std::string_view text, size_t limit = 200);

}  // namespace zorvane
