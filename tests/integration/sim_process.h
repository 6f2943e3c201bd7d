#pragma once
// zorvane-sim as a child process on a fresh pseudo-terminal, and zorvane-cli runs, for tests.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/programs.h"

namespace testing_support {

class SimProcess {
  public:
    SimProcess(const std::filesystem::path& dir, std::vector<std::string> flags) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        std::filesystem::remove(OutPath());
        std::filesystem::remove(LogPath());
        std::vector<std::string> args = {BinDir() + "/zorvane-sim", "--out", OutPath(), "--log",
                                         LogPath()};
        args.insert(args.end(), flags.begin(), flags.end());
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // The first line is the device to open.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            device += c;
        }
        close(out[0]);
        if (device.empty()) {
            throw std::runtime_error("zorvane-sim printed no device");
        }
    }

    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string OutPath() const { return (dir_ / "received.bin").string(); }
    std::string LogPath() const { return (dir_ / "sim.log").string(); }

    // What the controller wrote at the closing command; empty when none came within the wait.
    std::vector<uint8_t> Received(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!std::filesystem::exists(OutPath()) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ReadFile(OutPath());
    }
    bool GotClosingCommand() const { return std::filesystem::exists(OutPath()); }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::ifstream in(LogPath());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The whole lines of that event; a line the simulator is still writing counts once it is.
    size_t CountEvents(const std::string& event) const {
        size_t n = 0;
        for (const auto& line : LogLines()) {
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            n += object.is_object() && object.contains("event") && object.at("event") == event;
        }
        return n;
    }

    std::string device;

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string LastLine() const {
        std::string s = out;
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
    }
};

// Runs a program (args[0], a path) with stdout and stderr captured through files in dir.
inline CliResult RunProgram(const std::filesystem::path& dir, std::vector<std::string> all) {
    std::filesystem::create_directories(dir);
    const std::string outPath = (dir / "cli.out").string(), errPath = (dir / "cli.err").string();
    CliResult result;
    const pid_t pid = SpawnProgram(std::move(all), outPath, errPath);
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    auto text = [](const std::string& p) {
        const std::vector<uint8_t> b = ReadFile(p);
        return std::string(b.begin(), b.end());
    };
    result.out = text(outPath);
    result.err = text(errPath);
    return result;
}

// What sha256sum says of a file: its 64 hex digits (after the backslash it puts first when the
// name holds one).
inline std::string Sha256Sum(const std::filesystem::path& dir, const std::string& path) {
    const CliResult r = RunProgram(dir, {"/usr/bin/sha256sum", path});
    const size_t start = r.out.rfind('\\', 0) == 0 ? 1 : 0;
    return r.out.substr(start, r.out.find(' ') - start);
}

// Runs zorvane-cli with args.
inline CliResult RunCli(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {BinDir() + "/zorvane-cli"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(dir, all);
}

// A station's command line printed as a settings file (--print-config) into path, and that file
// printed again (--config path --print-config): read back, it must give the same settings.
struct PrintedSettings {
    CliResult printed;
    CliResult again;
};

inline PrintedSettings PrintSettingsTwice(const std::filesystem::path& dir,
                                          std::vector<std::string> line, const std::string& path) {
    line.push_back("--print-config");
    PrintedSettings settings;
    settings.printed = RunCli(dir / "print", line);
    std::ofstream(path, std::ios::binary) << settings.printed.out;
    settings.again = RunCli(dir / "again", {"station", "--config", path, "--print-config"});
    return settings;
}

}  // namespace testing_support
