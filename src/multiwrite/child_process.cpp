/*
 * Joins the chunks read from a child's pipe into whole lines, calling back on the caller's thread
 * between reads.
 */
#include "multiwrite/child_process.h"

namespace zorvane {

void ReadLines(ChildProcess& child, const std::function<void(const std::string& line)>& onLine) {
    std::string partial;  // output not yet ended by a newline
    std::string chunk;
    auto emit = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        onLine(line);
    };
    while (child.Read(chunk)) {
        partial += chunk;
        size_t newline;
        // A chunk may end several lines or none: with "ab" held, "c\nd\ne" emits "abc" and "d" and
        // keeps "e".
        while ((newline = partial.find('\n')) != std::string::npos) {
            emit(partial.substr(0, newline));
            partial.erase(0, newline + 1);
        }
    }
    if (!partial.empty()) {
        emit(partial);
    }
}

}  // namespace zorvane
