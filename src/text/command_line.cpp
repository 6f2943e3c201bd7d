/*
 * Joins and splits command lines by the Windows quoting rules, where a backslash is special only
 * in a run that ends at a quote. An argument quoted by the first function is read back unchanged
 * by the second, provided it is not the first on the line, since the program's name follows
 * simpler rules.
 */
#include "text/command_line.h"

namespace zorvane {

std::string QuoteCommandArgument(const std::string& arg) {
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled, plus one to escape the quote: one backslash and a
        // quote become three and a quote. Before other characters it stays as it is.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The program's name: no escapes, a quote only toggles.
    std::string program;
    bool quoted = false;
    for (; i < n && (quoted || !blank(line[i])); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else {
            program += line[i];
        }
    }
    // Added even when empty, so the result has at least one element.
    args.push_back(program);
    for (;;) {
        while (i < n && blank(line[i])) {
            ++i;
        }
        if (i >= n) {
            return args;
        }
        std::string arg;
        quoted = false;
        for (; i < n && (quoted || !blank(line[i])); ++i) {
            size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash, and the quote opens or closes quoting.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes: a quote, and still quoted
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            arg.append(backslashes, '\\');
            if (i >= n || (!quoted && blank(line[i]))) {
                --i;  // the loop's step lands on the blank (or the end)
                continue;
            }
            arg += line[i];
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace zorvane
