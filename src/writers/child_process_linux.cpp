/*
 * Runs the current executable again as a child, with stdout and stderr joined in one pipe, and
 * hands back an object to read, wait for and kill it. Start() keeps the pipe's read end; Read()
 * gives chunks until it returns false, and Wait() gives the exit code. Stop() may come from
 * another thread while Wait() blocks: mutex_ guards pid_, which is positive until the child has
 * been reaped.
 */
#include "writers/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <climits>
#include <mutex>

extern char** environ;

namespace zorvane {

namespace {

class PosixChild final : public ChildProcess {
  public:
    PosixChild(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~PosixChild() override {
        // Closed before the wait: a child stuck writing to a full pipe then gets SIGPIPE or an
        // error, instead of holding up Wait().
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
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

    int Wait() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (pid_ > 0) {
            const pid_t pid = pid_;
            lock.unlock();
            // Waits without reaping first: until it is reaped the pid cannot go to another
            // process, so Stop() never signals a stranger.
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            lock.lock();
            // Another Wait() may have reaped the child while the lock was free.
            if (pid_ > 0) {
                int status = 0;
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                // After Stop(), SIGKILL being 9, this gives 128 + 9 = 137.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
            }
        }
        return code_;
    }

    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        }
    }

  private:
    std::mutex mutex_;
    pid_t pid_;
    int fd_;
    int code_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args,
                                                  Signals signals) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return nullptr;
    }
    self[length] = '\0';
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 have no close-on-exec flag, so they outlive the exec while the
    // original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<std::string> all = {self};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (signals == Signals::Own) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end still open, Read() would find no end of file after the child
    // exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, pipeFds[0]);
}

}  // namespace zorvane
