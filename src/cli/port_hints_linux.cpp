/*
 * Turns two reasons for a failed open into advice taken from the running system. A busy port is
 * explained by the processes that hold it, found through /proc, a denied one by the group that
 * owns the device node.
 */
#include "cli/port_hints.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "cli/system_files_posix.h"

namespace zorvane::cli {

namespace {

// The processes that hold path open, found as fuser finds them: through /proc/<pid>/fd.
std::vector<std::string> Holders(const std::string& path) {
    const std::string target = ResolvePath(path);
    std::vector<std::string> holders;
    for (const std::string& pid : DirectoryEntries("/proc")) {
        // In /proc the all-digit names are the processes; this program's own is passed over.
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid())) {
            continue;
        }
        const std::string fdDir = "/proc/" + pid + "/fd/";
        for (const std::string& fd : DirectoryEntries(fdDir)) {
            char link[PATH_MAX];
            // readlink adds no closing zero, so the text is built from n. It fails for processes
            // whose descriptors this user may not read, so the list can be incomplete or empty.
            const ssize_t n = readlink((fdDir + fd).c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) {
                holders.push_back(pid + " (" + ReadFirstLine("/proc/" + pid + "/comm") + ")");
                // One line per process, even if it holds the port on several descriptors.
                break;
            }
        }
    }
    return holders;
}

}  // namespace

std::string DescribeBusyPort(const std::string& port) {
    std::string text = port + " is busy: another program holds it open.";
    for (const std::string& h : Holders(port)) {
        text += "\n  held by process " + h;
    }
    return text;
}

// The device's group, and how to join it.
std::string DescribeDeniedPort(const std::string& port) {
    struct stat st {};
    std::string groupName;
    if (stat(port.c_str(), &st) == 0) {
        const struct group* g = getgrgid(st.st_gid);
        // A group without an entry in the group database is shown by its number.
        groupName = g ? g->gr_name : std::to_string(st.st_gid);
    }
    if (groupName.empty()) {
        return "Permission denied on " + port + ".";
    }
    return "Permission denied on " + port + ": it belongs to group '" + groupName +
           "'. Join that group (sudo usermod -aG " + groupName + " $USER) and log in again.";
}

}  // namespace zorvane::cli
