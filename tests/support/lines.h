#pragma once
// A program's output or a file's text, line by line.

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The lines of text without their newlines; a final line without one counts too.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace testing_support
