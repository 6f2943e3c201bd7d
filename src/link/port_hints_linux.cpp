/*
 * Explains a busy or denied local port on Linux by asking the system when the text is built: which
 * processes hold the device, and which group owns it. Each text falls back to a plain sentence
 * when its lookup yields nothing.
 */
#include "link/port_hints.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "text/system_files_posix.h"

namespace zorvane {

namespace {

// The processes that hold path open, this one left out.
std::vector<std::string> Holders(const std::string& path) {
    std::vector<std::string> holders;
    for (const SystemProcess& p : ProcessesWithOpen("", ListProcesses(""), ResolvePath(path))) {
        if (p.pid != std::to_string(getpid())) {
            holders.push_back(p.pid + " (" + p.name + ")");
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
        // A group id without an entry gives null; the number then stands in, such as '1001'.
        const struct group* g = getgrgid(st.st_gid);
        groupName = g ? g->gr_name : std::to_string(st.st_gid);
    }
    // Still empty when stat failed, so there is no group to name.
    if (groupName.empty()) {
        return "Permission denied on " + port + ".";
    }
    // The -a keeps the user's other groups; a running session keeps its old group list, hence the
    // new login.
    return "Permission denied on " + port + ": it belongs to group '" + groupName +
           "'. Join that group (sudo usermod -aG " + groupName + " $USER) and log in again.";
}

}  // namespace zorvane
