#include "cli/system_files_posix.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zorvane::cli {

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    // readdir promises no order. The sort is by text, so process "10" comes before "9".
    std::sort(names.begin(), names.end());
    return names;
}

std::string ResolvePath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string ResolvePathUnder(const std::string& root, const std::string& path) {
    if (root.empty()) {
        return ResolvePath(path);
    }
    const std::string base = ResolvePath(root);
    const std::string resolved = ResolvePath(root + path);
    // The character after the prefix must be "/": with base "/t/root", "/t/root2/dev" is refused,
    // while "/t/root/dev/x" becomes "/dev/x".
    if (base.empty() || resolved.compare(0, base.size(), base) != 0 ||
        (resolved.size() > base.size() && resolved[base.size()] != '/')) {
        return {};
    }
    return resolved.size() == base.size() ? "/" : resolved.substr(base.size());
}

std::string ReadFirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buf[64];
        // Reads at most 63 characters, so a longer first line is cut there.
        if (fgets(buf, sizeof buf, f)) {
            line = buf;
        }
        fclose(f);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

}  // namespace zorvane::cli
