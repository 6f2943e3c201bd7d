/*
 * Reads directories, links and short text files through POSIX calls, and answers a failed open or
 * lookup with an empty result, not an error. The process functions build on the others:
 * ListProcesses goes through root's /proc and reads a comm for each id, and ProcessesWithOpen
 * takes such a list and compares each descriptor's link with one path. No state is kept between
 * calls.
 */
#include "text/system_files_posix.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zorvane {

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
    // readdir promises no order. The names sort as text, so process 10 comes before process 9.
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
    // The prefix must end at a slash or at the end of the path: with base /tmp/t, /tmp/t/dev/x
    // gives /dev/x, while /tmp/t2/x is refused.
    if (base.empty() || resolved.compare(0, base.size(), base) != 0 ||
        (resolved.size() > base.size() && resolved[base.size()] != '/')) {
        return {};
    }
    return resolved.size() == base.size() ? "/" : resolved.substr(base.size());
}

std::vector<SystemProcess> ListProcesses(const std::string& root) {
    std::vector<SystemProcess> processes;
    for (const std::string& pid : DirectoryEntries(root + "/proc")) {
        if (pid.find_first_not_of("0123456789") == std::string::npos) {
            processes.push_back({pid, ReadFirstLine(root + "/proc/" + pid + "/comm")});
        }
    }
    return processes;
}

std::vector<SystemProcess> ProcessesWithOpen(const std::string& root,
                                             const std::vector<SystemProcess>& processes,
                                             const std::string& path) {
    std::vector<SystemProcess> holders;
    for (const SystemProcess& process : processes) {
        const std::string fdDir = root + "/proc/" + process.pid + "/fd/";
        for (const std::string& fd : DirectoryEntries(fdDir)) {
            char link[PATH_MAX];
            const ssize_t n = readlink((fdDir + fd).c_str(), link, sizeof link - 1);
            // readlink writes no closing zero, so n alone says where the text ends.
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == path) {
                holders.push_back(process);
                break;
            }
        }
    }
    return holders;
}

std::string ReadFirstLine(const std::string& path) {
    std::string line;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buf[64];
        // Takes at most 63 characters; a longer line comes back cut.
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

}  // namespace zorvane
