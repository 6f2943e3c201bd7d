#pragma once
// Debian's PostgreSQL as a test's own server: a cluster made by initdb in a temporary folder,
// started by pg_ctl on a free loopback port, run as the postgres user (the server refuses root),
// stopped and started again for an outage, stopped and removed at the end. initdb takes seconds
// on a busy machine, so a test program shares one server (SharedPostgres) and gives each test a
// database of its own (NewDatabase).

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/mosquitto_process.h"
#include "integration/sim_process.h"

namespace testing_support {

class PostgresProcess {
  public:
    static constexpr const char* BIN = "/usr/lib/postgresql/15/bin/";

    PostgresProcess() {
        // Short and outside the repository: the server's socket lives here too (a socket's path
        // has about a hundred bytes). As root, in /tmp: a TMPDIR of root's own may be closed to
        // the postgres user.
        std::string pattern = ((getuid() == 0 ? std::filesystem::path("/tmp")
                                              : std::filesystem::temp_directory_path()) /
                               "zorvane-pg-XXXXXX")
                                  .string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for PostgreSQL");
        }
        dir_ = pattern;
        const passwd* user = getpwnam("postgres");
        if (getuid() == 0) {
            if (user == nullptr) {
                throw std::runtime_error("no postgres user: the postgresql package makes it");
            }
            uid_ = user->pw_uid;
            gid_ = user->pw_gid;
            if (chown(dir_.c_str(), uid_, gid_) != 0) {
                throw std::runtime_error("cannot give " + dir_.string() + " to postgres");
            }
        }
        if (Run({std::string(BIN) + "initdb", "-D", Data(), "-U", "postgres", "-A", "trust", "-E",
                 "UTF8", "--no-locale", "-N"}) != 0) {
            const std::string why = Log();
            Remove();
            throw std::runtime_error("initdb failed: " + why);
        }
        // A port found free may be taken before the server binds it: then another.
        for (int attempt = 0;; ++attempt) {
            port_ = FreeLoopbackPort();
            if (TryStart()) {
                break;
            }
            if (attempt == 4) {
                const std::string why = Log();
                Remove();
                throw std::runtime_error("PostgreSQL did not start: " + why);
            }
        }
    }

    ~PostgresProcess() {
        Stop();
        Remove();
    }

    PostgresProcess(const PostgresProcess&) = delete;
    PostgresProcess& operator=(const PostgresProcess&) = delete;

    uint16_t Port() const { return port_; }

    // The connection string of a database on this server (over TCP on the loopback, as a plant's
    // archive connects).
    std::string ConnInfo(const std::string& database = "postgres") const {
        return "host=127.0.0.1 port=" + std::to_string(port_) +
               " user=postgres dbname=" + database + " connect_timeout=10";
    }

    // A new empty database for one test; its connection string.
    std::string NewDatabase() {
        const std::string name =
            "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
        const CliResult made = Sql(ConnInfo(), "CREATE DATABASE " + name);
        if (made.exitCode != 0) {
            throw std::runtime_error("CREATE DATABASE failed: " + made.err);
        }
        return ConnInfo(name);
    }

    // Runs SQL through psql on the database of conninfo (unaligned, tuples only: one row per line,
    // columns split by '|').
    CliResult Sql(const std::string& conninfo, const std::string& sql) const {
        return RunProgram(dir_ / "psql", {std::string(BIN) + "psql", "-X", "-q", "-At", "-v",
                                          "ON_ERROR_STOP=1", "-d", conninfo, "-c", sql});
    }

    // The server's own stop without a checkpoint, as a crash or a pulled cable looks to a client.
    void Stop() {
        if (running_) {
            Run({std::string(BIN) + "pg_ctl", "-D", Data(), "-m", "immediate", "-w", "-t", "120",
                 "stop"});
            running_ = false;
        }
    }

    // Starts it again on the same port (an outage ends); waits until it takes connections.
    void Start() {
        if (!running_ && !TryStart()) {
            throw std::runtime_error("PostgreSQL did not start again: " + Log());
        }
    }

  private:
    std::string Data() const { return (dir_ / "data").string(); }

    bool TryStart() {
        // fsync off: the tests stop the server, never the machine, and a busy machine's disk is
        // slow enough already.
        running_ = Run({std::string(BIN) + "pg_ctl", "-D", Data(), "-l",
                        (dir_ / "server.log").string(), "-w", "-t", "120", "-o",
                        "-p " + std::to_string(port_) + " -k " + dir_.string() +
                            " -c listen_addresses=127.0.0.1 -c fsync=off",
                        "start"}) == 0;
        return running_;
    }

    // Runs a program as the postgres user (when the test runs as root), its output into run.log.
    int Run(std::vector<std::string> args) const {
        const std::string log = (dir_ / "run.log").string();
        const pid_t pid = fork();
        if (pid < 0) {
            return -1;
        }
        if (pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
                _exit(126);
            }
            if (uid_ != 0 &&
                (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) {
                _exit(126);
            }
            if (chdir(dir_.c_str()) != 0) {
                _exit(126);
            }
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Log() const { return ReadText(dir_ / "run.log") + ReadText(dir_ / "server.log"); }

    void Remove() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    uint16_t port_ = 0;
    bool running_ = false;
    int databases_ = 0;
};

// The test program's one server, made at first use and stopped when the program ends.
inline PostgresProcess& SharedPostgres() {
    static std::unique_ptr<PostgresProcess> server = std::make_unique<PostgresProcess>();
    return *server;
}

}  // namespace testing_support
