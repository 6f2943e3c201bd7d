#pragma once
// Debian's mosquitto as a test's own broker on a loopback port, with a password file, an ACL and
// persistence; and mosquitto_sub as a reader of what arrives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "integration/sim_process.h"
#include "support/lines.h"
#include "support/loopback.h"

namespace testing_support {

// The broker's users: a station per prefix plant/<user>/ (the ACL's pattern), and "mes", which
// reads everything under plant/.
constexpr const char* MES_USER = "mes";
constexpr const char* MES_PASSWORD = "mes-pw";

class MosquittoProcess {
  public:
    // users: name and password each. extra: more configuration lines (a TLS listener).
    MosquittoProcess(const std::filesystem::path& dir,
                     const std::vector<std::pair<std::string, std::string>>& users,
                     const std::string& extra = "")
        : dir_(dir), port_(FreeLoopbackPort()) {
        std::filesystem::create_directories(dir_ / "data");
        const std::string passwords = (dir_ / "passwords").string();
        std::vector<std::pair<std::string, std::string>> all = users;
        all.emplace_back(MES_USER, MES_PASSWORD);
        for (size_t i = 0; i < all.size(); ++i) {
            std::vector<std::string> args = {"/usr/bin/mosquitto_passwd", "-b", passwords,
                                             all[i].first, all[i].second};
            if (i == 0) {
                args.insert(args.begin() + 1, "-c");
            }
            if (RunProgram(dir_ / "passwd", args).exitCode != 0) {
                throw std::runtime_error("mosquitto_passwd failed");
            }
        }
        std::ofstream(dir_ / "acl") << "pattern readwrite plant/%u/#\n"
                                    << "user " << MES_USER << "\ntopic read plant/#\n";
        std::ofstream(dir_ / "mosquitto.conf")
            << "user root\nper_listener_settings false\nallow_anonymous false\n"
            << "password_file " << passwords << "\nacl_file " << (dir_ / "acl").string() << "\n"
            << "persistence true\npersistence_location " << (dir_ / "data").string() << "/\n"
            << "max_queued_messages 10000\nlog_dest stderr\n"
            // The defaults, and each subscription: a test waits for its reader's.
            << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
            << "log_type subscribe\n"
            << "listener " << port_ << " 127.0.0.1\n"
            << extra;
        Start();
    }

    ~MosquittoProcess() { Stop(); }

    uint16_t Port() const { return port_; }

    // Starts it (again, after Stop: an outage ends); waits until it takes connections.
    void Start() {
        pid_ = SpawnProgram({"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()},
                            (dir_ / "broker.out").string(),
                            (dir_ / ("broker.err" + std::to_string(++starts_))).string());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Accepts(port_)) {
            if (std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("mosquitto did not start: " + Log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGTERM: it saves its sessions and stops.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::string Log() const { return ReadText(dir_ / ("broker.err" + std::to_string(starts_))); }

    // Waits until the client with that id has subscribed (the log's "ID QOS TOPIC" line).
    bool WaitSubscribed(const std::string& client,
                        std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (Log().find(": " + client + " ") == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    std::filesystem::path dir_;
    uint16_t port_;
    pid_t pid_ = -1;
    int starts_ = 0;
};

// mosquitto_sub -V mqttv5 as "mes", its output (one line per message) in a file; its client id
// the one given with -i, or one of its own.
class Subscriber {
  public:
    Subscriber(const std::filesystem::path& dir, uint16_t port, std::vector<std::string> args)
        : out_(dir / ("sub" + std::to_string(++Count()) + ".out")),
          id_("test-reader-" + std::to_string(Count())) {
        std::vector<std::string> all = {
            "/usr/bin/mosquitto_sub", "-V", "mqttv5", "-h", "127.0.0.1", "-p",
            std::to_string(port),     "-u", MES_USER, "-P", MES_PASSWORD};
        const auto given = std::find(args.begin(), args.end(), "-i");
        if (given != args.end() && given + 1 != args.end()) {
            id_ = *(given + 1);
        } else {
            all.insert(all.end(), {"-i", id_});
        }
        all.insert(all.end(), args.begin(), args.end());
        pid_ = SpawnProgram(all, out_.string(), out_.string() + ".err");
    }

    const std::string& Id() const { return id_; }
    ~Subscriber() { Stop(); }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::vector<std::string> Lines() const { return testing_support::Lines(ReadText(out_)); }

    // Waits until count lines have come.
    bool WaitLines(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (Lines().size() < count) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

  private:
    static int& Count() {
        static int count = 0;
        return count;
    }
    std::filesystem::path out_;
    std::string id_;
    pid_t pid_ = -1;
};

// The message retained on topic now; empty when there is none.
inline std::string Retained(const std::filesystem::path& dir, uint16_t port,
                            const std::string& topic) {
    return RunProgram(dir / "retained",
                      {"/usr/bin/mosquitto_sub", "-V", "mqttv5", "-h", "127.0.0.1", "-p",
                       std::to_string(port), "-u", MES_USER, "-P", MES_PASSWORD, "-t", topic,
                       "--retained-only", "-C", "1", "-W", "2"})
        .out;
}

}  // namespace testing_support
