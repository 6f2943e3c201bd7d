#pragma once
// A test CA made with the openssl command, and certificates from it: "local" for this machine's
// names (localhost, 127.0.0.1), "other" for another name, "station" for a client.

#include <filesystem>
#include <string>

#include "integration/sim_process.h"

namespace testing_support {

// ca.pem, ca.key and NAME.pem, NAME.key for each certificate, in dir. False when openssl failed.
inline bool MakeTestCa(const std::filesystem::path& dir) {
    const std::string script =
        "set -e; cd '" + dir.string() +
        "'\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=Test-CA -keyout ca.key -out ca.pem\n"
        "for name in local other station; do\n"
        "  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=$name "
        "-keyout $name.key -out $name.csr\n"
        "done\n"
        "echo 'subjectAltName=DNS:localhost,IP:127.0.0.1' > local.ext\n"
        "echo 'subjectAltName=DNS:elsewhere.example' > other.ext\n"
        "echo 'extendedKeyUsage=clientAuth' > station.ext\n"
        "for name in local other station; do\n"
        "  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $name.ext -out $name.pem\n"
        "done\n";
    return RunProgram(dir / "openssl", {"/bin/bash", "-c", script}).exitCode == 0;
}

}  // namespace testing_support
