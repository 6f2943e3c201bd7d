/*
 * Answers the command line's system questions from /dev, /sys and /proc, and runs child copies of
 * this program. Ports come from the by-id links and the tty drivers; a busy port is traced to its
 * holders through their descriptor links, a denied one to its group. ChildProcess::Start joins the
 * child's stdout and stderr in one pipe and hands the read end and the pid to a PosixChild. Its
 * user reads until Read returns false, then takes the exit code from Wait.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "cli/platform.h"

// POSIX leaves this declaration to the program; Start passes it on, so the child gets the same
// environment.
extern char** environ;

namespace zorvane::cli {

namespace {

// Sorted, because readdir promises no order. A directory that is missing or may not be read gives
// an empty list, so callers just loop over nothing.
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

// Follows every symbolic link to the real path; empty when the path does not exist, which callers
// use as a test.
std::string Resolve(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Takes at most 63 characters of the first line and trims trailing newlines and spaces; an
// unreadable file gives an empty string.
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
    // These names stay with the adapter, so they come first; the device each leads to can appear
    // again below under its tty name.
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
        // The last part of the driver's path is its name: a path ending in /drivers/ftdi_sio gives
        // ftdi_sio.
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

namespace {

// The processes that hold path open, found as fuser finds them: through /proc/<pid>/fd.
std::vector<std::string> Holders(const std::string& path) {
    // Descriptor links show real paths, so a by-id name has to be resolved before it can match. If
    // that fails, the empty target matches nothing.
    const std::string target = Resolve(path);
    std::vector<std::string> holders;
    for (const std::string& pid : DirectoryEntries("/proc")) {
        // Only all-digit entries of /proc are processes. This one is skipped, since the message
        // speaks of another program.
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid())) {
            continue;
        }
        const std::string fdDir = "/proc/" + pid + "/fd/";
        // Descriptors of other users' processes are usually unreadable without privileges; their
        // list is then empty and the holder goes unnamed.
        for (const std::string& fd : DirectoryEntries(fdDir)) {
            char link[PATH_MAX];
            // readlink adds no terminator, so the string is built from the returned length.
            const ssize_t n = readlink((fdDir + fd).c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) {
                holders.push_back(pid + " (" + ReadLine("/proc/" + pid + "/comm") + ")");
                // One match is enough; a process with several descriptors on the port is listed
                // once.
                break;
            }
        }
    }
    return holders;
}

}  // namespace

std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure) {
    switch (failure.error) {
        case PortError::NotFound:
            return DescribeMissingPort(port);
        case PortError::AccessDenied: {
            struct stat st {};
            std::string groupName;
            if (stat(port.c_str(), &st) == 0) {
                const struct group* g = getgrgid(st.st_gid);
                // A group id without an entry in the group database is shown as its number.
                groupName = g ? g->gr_name : std::to_string(st.st_gid);
            }
            if (groupName.empty()) {
                return "Permission denied on " + port + ".";
            }
            return "Permission denied on " + port + ": it belongs to group '" + groupName +
                   "'. Join that group (sudo usermod -aG " + groupName +
                   " $USER) and log in again.";
        }
        case PortError::Busy: {
            const std::vector<std::string> holders = Holders(port);
            std::string text = port + " is busy: another program holds it open.";
            for (const std::string& h : holders) {
                text += "\n  held by process " + h;
            }
            return text;
        }
        case PortError::Other:
        case PortError::None:
            break;
    }
    return "Cannot open " + port + ": " + std::strerror(static_cast<int>(failure.systemCode));
}

namespace {

// Owns the pipe's read end and the duty to reap the child.
class PosixChild final : public ChildProcess {
  public:
    PosixChild(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~PosixChild() override {
        // Closed before waiting: a child still writing then gets a broken pipe, where it could
        // otherwise block on a full one and keep Wait from returning.
        close(fd_);
        Wait();
    }

    bool Read(std::string& chunk) override {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                chunk.assign(buf, static_cast<size_t>(n));
                return true;
            }
            // A signal can interrupt the read without anything being wrong, so it is tried again;
            // 0 bytes means every write end is closed.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

    int Wait() override {
        // A child can be reaped only once. Later calls, the destructor's among them, return the
        // stored code.
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            // A child killed by a signal gives 128 plus its number, as shells report it: signal 9
            // becomes 137.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        return code_;
    }

  private:
    pid_t pid_;
    int fd_;
    int code_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return nullptr;
    }
    self[length] = '\0';
    int pipeFds[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray write end would
    // delay the end of output. The copies made by dup2 below do not carry the flag, so the child
    // keeps its stdout and stderr.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<std::string> all = {self};
    all.insert(all.end(), args.begin(), args.end());
    // Holds pointers into the strings of all, which must therefore stay unchanged until the spawn;
    // a null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, Read would never see the end of the output, even after the child
    // had gone.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, pipeFds[0]);
}

}  // namespace zorvane::cli
