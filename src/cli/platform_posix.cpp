#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "cli/platform.h"

namespace zorvane::cli {

namespace {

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
    std::sort(names.begin(), names.end());
    return names;
}

std::string Resolve(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string ReadLine(const std::string& path) {
    std::string line;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buf[64];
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

}  // namespace

std::vector<SerialDevice> ListSerialPorts() {
    std::vector<SerialDevice> devices;
    const std::string byId = "/dev/serial/by-id/";
    for (const std::string& link : DirectoryEntries(byId)) {
        devices.push_back({byId + link, Resolve(byId + link)});
    }
    // Every tty that has a real device behind it; the virtual consoles have none.
    const std::string sysTty = "/sys/class/tty/";
    for (const std::string& tty : DirectoryEntries(sysTty)) {
        const std::string driver = Resolve(sysTty + tty + "/device/driver");
        if (driver.empty()) {
            continue;
        }
        const std::string name = driver.substr(driver.rfind('/') + 1);
        // The 8250 driver lists every possible port; type 0 means no UART answers there.
        if (name == "serial8250" && ReadLine(sysTty + tty + "/type") == "0") {
            continue;
        }
        devices.push_back({"/dev/" + tty, "driver " + name});
    }
    return devices;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

void SetBinaryOutput(FILE*) {}

}  // namespace zorvane::cli
