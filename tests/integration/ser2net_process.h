/*
 * Starts ser2net on ports picked beforehand and hands tests the URLs to reach its serial devices.
 * The constructor writes a YAML file with one accepter per connection, spawns the server with its
 * output in a log, and polls the kernel's socket table until all ports listen. Connections and
 * ports are kept in the same order, so one index serves both. The object owns the child process
 * and ends it when destroyed.
 */
#pragma once
// ser2net, a real serial device server, on 127.0.0.1 in front of pseudo-terminals, for tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

extern char** environ;

namespace testing_support {

constexpr const char* SER2NET = "/usr/sbin/ser2net";

class Ser2netProcess {
  public:
    struct Connection {
        std::string device;
        bool rfc2217 = true;     // telnet(rfc2217) accepter, else raw tcp
        bool chardelay = false;  // ser2net's default is true
        // 38400 baud, no parity, 8 data bits and 1 stop bit.
        std::string line = "38400n81";
    };

    // One accepter per connection, each on a free port of 127.0.0.1; returns once all listen.
    Ser2netProcess(const std::filesystem::path& dir, const std::vector<Connection>& connections)
        : connections_(connections) {
        if (access(SER2NET, X_OK) != 0) {
            throw std::runtime_error(std::string(SER2NET) +
                                     " is missing: install the Debian package ser2net");
        }
        std::filesystem::create_directories(dir);
        ports_ = FreePorts(connections.size());
        const std::string config = (dir / "ser2net.yaml").string();
        std::ofstream yaml(config);
        for (size_t i = 0; i < connections.size(); ++i) {
            const Connection& c = connections[i];
            yaml << "connection: &c" << i << "\n"
                 << "  accepter: " << (c.rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1,"
                 << ports_[i] << "\n"
                 << "  connector: serialdev," << c.device << "," << c.line << ",local\n"
                 << "  options:\n"
                 << "    chardelay: " << (c.chardelay ? "true" : "false") << "\n";
        }
        // Closed before the spawn, so that the whole text is in the file when ser2net reads it.
        yaml.close();
        log_ = (dir / "ser2net.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open above: stderr copies whatever stdout is at that point, here the
        // log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // -n keeps ser2net from detaching, so pid_ stays the process to wait for and kill. argv
        // points into these strings, which must outlive the spawn.
        std::vector<std::string> args = {SER2NET, "-n", "-d", "-c", config};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, SER2NET, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            throw std::runtime_error("cannot start ser2net");
        }
        WaitUntilListening();
    }

    ~Ser2netProcess() { Kill(); }

    // Ends ser2net at once; the system closes its connections.
    void Kill() {
        // Lets a test call Kill itself before the destructor does. It also keeps -1 away from
        // kill(), where it would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    uint16_t Port(size_t i) const { return ports_.at(i); }
    std::string Url(size_t i) const {
        return std::string(connections_.at(i).rfc2217 ? "rfc2217" : "socket") +
               "://127.0.0.1:" + std::to_string(Port(i));
    }

  private:
    // Ports the system has just handed out for 127.0.0.1, all different.
    static std::vector<uint16_t> FreePorts(size_t count) {
        // The sockets stay open until the last port is found, so the system cannot hand out the
        // same one twice. They are closed before ser2net starts, which has to bind the ports
        // itself.
        std::vector<int> held;
        std::vector<uint16_t> ports;
        for (size_t i = 0; i < count; ++i) {
            uint16_t port = 0;
            const int fd = BindLoopback(port);
            if (fd < 0) {
                throw std::runtime_error("no free port");
            }
            held.push_back(fd);
            ports.push_back(port);
        }
        for (int fd : held) {
            close(fd);
        }
        return ports;
    }

    // Listening sockets as the kernel lists them, without connecting (a connection would make
    // ser2net open the device).
    bool Listening(uint16_t port) const {
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", port);
        std::ifstream tcp("/proc/net/tcp");
        for (std::string line; std::getline(tcp, line);) {
            // A listening socket has an all-zero remote address and the state 0A; a connection on
            // the same port has neither.
            if (line.find(std::string(local) + " 00000000:0000 0A") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    void WaitUntilListening() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            bool all = true;
            for (uint16_t port : ports_) {
                all = all && Listening(port);
            }
            if (all) {
                return;
            }
            const bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (ended || std::chrono::steady_clock::now() > until) {
                if (ended) {
                    // waitpid has already reaped the child, so its number may belong to another
                    // process and Kill must not use it.
                    pid_ = -1;
                }
                // Called here because a constructor that throws never gets its destructor run.
                Kill();
                std::ifstream in(log_);
                const std::string log((std::istreambuf_iterator<char>(in)), {});
                throw std::runtime_error("ser2net does not listen: " + log);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<Connection> connections_;
    std::vector<uint16_t> ports_;
    std::string log_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
