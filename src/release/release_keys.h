#pragma once
// Reading release files and the keys they are checked by, for the release subcommands (and the
// station that follows releases): each failure given back with why and the exit code it ends in.

#include <optional>
#include <string>
#include <vector>

#include "release/release_file.h"

namespace zorvane {

// The public keys in paths, each named by its path. Empty with why when one cannot be read or
// holds no Ed25519 public key; exitCode then says which.
std::optional<std::vector<ReleaseKey>> ReadReleaseKeys(const std::vector<std::string>& paths,
                                                       int& exitCode, std::string& error);

// The private key at path; false with why.
bool ReadSigningKey(const std::string& path, Ed25519PrivateKey& key, int& exitCode,
                    std::string& error);

// What a release is, in three lines for people: name and sequence, times, image.
std::string DescribeRelease(const Release& release);

// "FILE: refused (signature): its signature does not hold for the key pub.pem".
std::string RefusalText(const std::string& path, const ReleaseVerdict& verdict);

// A release file read and judged now, as a station would judge it, against the keys read.
struct JudgedReleaseFile {
    std::vector<ReleaseKey> keys;
    std::string text;
    ReleaseVerdict verdict;
};

// The keys at keyPaths read, then the release file at path, judged against them (all but the
// signature when there are none). False with why and the exit code when a file cannot be read or
// the release is refused (RefusalText; EXIT_INVALID_IMAGE); judged holds what was read.
bool ReadJudgedRelease(const std::string& path, const std::vector<std::string>& keyPaths,
                       JudgedReleaseFile& judged, int& exitCode, std::string& error);

// Now, in whole seconds since 1970 (UTC).
UtcSeconds UtcNow();

}  // namespace zorvane
