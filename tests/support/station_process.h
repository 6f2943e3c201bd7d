#pragma once
// zorvane-cli station (or another long-running command) in the background for a test: its output
// in files of its own, its input a pipe the test types into, stopped and reaped at the end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/lines.h"
#include "support/programs.h"

namespace testing_support {

// How a StationProcess starts.
struct StationStart {
    std::string command = "station";
    // A program that runs the station (a tracer), with its arguments.
    std::vector<std::string> wrapper = {};
    // Set for the station alone (a password), not left in the test's own environment.
    std::map<std::string, std::string> environment = {};
};

class StationProcess {
  public:
    StationProcess(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   StationStart start = {})
        : out_(dir / (start.command + std::to_string(++runs_) + ".out")),
          err_(dir / (start.command + std::to_string(runs_) + ".err")),
          wrapped_(!start.wrapper.empty()) {
        std::vector<std::string> all = std::move(start.wrapper);
        all.insert(all.end(), {BinDir() + "/zorvane-cli", start.command});
        all.insert(all.end(), args.begin(), args.end());
        int in[2];
        // Close-on-exec, so that no other program the test starts holds the input open.
        if (pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        for (const auto& [name, value] : start.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        pid_ = SpawnProgram(all, out_, err_, in[0]);
        for (const auto& entry : start.environment) {
            unsetenv(entry.first.c_str());
        }
        close(in[0]);
        if (pid_ < 0) {
            close(in[1]);
            throw std::runtime_error("cannot start zorvane-cli " + start.command);
        }
        input_ = in[1];
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    ~StationProcess() {
        if (input_ >= 0) {
            close(input_);
        }
        Kill();
    }

    pid_t Pid() const { return pid_; }

    // SIGINT, as Ctrl-C sends it: to the station itself when a wrapper runs it.
    void Interrupt() {
        pid_t target = pid_;
        if (wrapped_) {
            std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" +
                                   std::to_string(pid_) + "/children");
            pid_t child = 0;
            if (children >> child) {
                target = child;
            }
        }
        kill(target, SIGINT);
    }
    // Interrupted, then its exit code (-1 when it did not end within wait).
    int Stop(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        Interrupt();
        return Wait(wait);
    }
    // Killed outright, as the OOM killer does, and reaped.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    void Enter() { Type("\n"); }
    // A line typed, as a barcode scanner types a label: its text, then Enter.
    void Type(const std::string& text) {
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot type into the station");
        }
    }
    void CloseInput() {
        close(input_);
        input_ = -1;
    }

    // The exit code once it ends by itself (-1 when it is still running after wait).
    int Wait(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::string Out() const { return ReadText(out_); }
    std::string Err() const { return ReadText(err_); }

    // How many lines of its output begin with start.
    size_t Count(const std::string& start) const {
        size_t n = 0;
        for (const std::string& line : Lines(Out())) {
            n += line.rfind(start, 0) == 0;
        }
        return n;
    }

    // Waits until its output holds at least times lines that begin with start.
    bool WaitFor(const std::string& start, size_t times = 1,
                 std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
        return Within(wait, [&] { return Count(start) >= times; });
    }
    // Waits until its stderr holds text.
    bool WaitForErr(const std::string& text,
                    std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
        return Within(wait, [&] { return Err().find(text) != std::string::npos; });
    }

  private:
    template <typename Check>
    static bool Within(std::chrono::milliseconds wait, Check check) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!check()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static inline int runs_ = 0;
    std::filesystem::path out_, err_;
    bool wrapped_;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace testing_support
