#pragma once
// A program run with an /etc/hosts of the test's own, as if the machine's said it: mounted in a
// mount namespace of that program alone (root only), with the resolver's default order (an
// empty /etc/gai.conf: IPv6 before IPv4, as on a stock Debian).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/sim_process.h"

namespace testing_support {

// Why no program can be given a private /etc/hosts here; empty when one can. A mount namespace
// needs root, and a root that is a mount point (not so in a plain chroot).
inline std::string PrivateHostsProblem(const std::filesystem::path& dir) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
        return "a private /etc/hosts needs root and unshare";
    }
    const CliResult tried = RunProgram(dir / "unshare", {"/usr/bin/unshare", "-m", "/bin/true"});
    return tried.exitCode == 0 ? std::string() : "unshare -m fails here: " + tried.err;
}

// The start of a command line that runs the rest with hosts as /etc/hosts.
inline std::vector<std::string> WithPrivateHosts(const std::filesystem::path& dir,
                                                 const std::string& hosts) {
    const std::string hostsFile = (dir / "hosts").string(), gai = (dir / "gai.conf").string();
    std::ofstream(hostsFile) << hosts;
    std::ofstream(gai) << "";
    return {"/usr/bin/unshare",
            "-m",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/gai.conf && shift 2 && "
            "exec \"$@\"",
            "sh",
            hostsFile,
            gai};
}

}  // namespace testing_support
