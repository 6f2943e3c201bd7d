#include "multiwrite/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

extern char** environ;

namespace zorvane {

namespace {

ProcessEnd EndOf(int status) {
    ProcessEnd end;
    if (WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
        return end;
    }
    const int signal = WTERMSIG(status);
    end.code = 128 + signal;
    end.abnormal = "was ended by signal " + std::to_string(signal);
    if (const char* name = sigabbrev_np(signal)) {
        end.abnormal += std::string(" (SIG") + name + ")";
    }
    return end;
}

// In the child between vfork and exec, which shares the parent's memory: async-signal-safe calls
// only, nothing written but the stack. Sends the parent the exec's errno through report when the
// program cannot be run; mask is the signal mask to run the program with.
[[noreturn]] void RunChild(pid_t parent, int output, int report, bool ownGroup, const char* path,
                           char* const argv[], const sigset_t* mask) {
    // Dies with the parent even when the parent is killed outright; a parent that is gone
    // already (reparented before the signal was armed) is the same as one that died.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(127);
    }
    if (ownGroup) {
        setpgid(0, 0);
    }
    // A handler of the parent's would run here on the parent's memory (a stop request counted
    // twice): caught signals go back to their defaults, as they would at the exec, before the
    // mask is lifted.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            action.sa_handler != SIG_IGN) {
            action = {};
            action.sa_handler = SIG_DFL;
            sigaction(signal, &action, nullptr);
        }
    }
    pthread_sigmask(SIG_SETMASK, mask, nullptr);
    if (dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
    execve(path, argv, environ);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

class PosixChild final : public ChildProcess {
  public:
    PosixChild(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~PosixChild() override {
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

    ProcessEnd Wait() override {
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
            if (pid_ > 0) {
                int status = 0;
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                end_ = EndOf(status);
                pid_ = -1;
            }
        }
        return end_;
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
    ProcessEnd end_;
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
    // Closed by a successful exec: a read of 0 bytes means the program runs.
    int reportFds[2];
    if (pipe2(reportFds, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return nullptr;
    }
    std::vector<std::string> all = {self};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    // vfork, as posix_spawn does: a fork would copy the whole address space for every writer.
    // No signal reaches the child until it has put the parent's handlers aside.
    sigset_t blocked;
    sigset_t mask;
    sigfillset(&blocked);
    pthread_sigmask(SIG_SETMASK, &blocked, &mask);
    const pid_t pid = vfork();
    if (pid == 0) {
        RunChild(parent, pipeFds[1], reportFds[1], signals == Signals::Own, self, argv.data(),
                 &mask);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    close(pipeFds[1]);
    close(reportFds[1]);
    int error = 0;
    ssize_t got = -1;
    while (pid > 0 && (got = read(reportFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(reportFds[0]);
    if (pid < 0 || got != 0) {
        if (pid > 0) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, pipeFds[0]);
}

}  // namespace zorvane
