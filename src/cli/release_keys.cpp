/*
 * Loads release keys and release files from disk and words releases and refusals for the user. The
 * three readers share one helper, which prints why a file could not be read; text that then fails
 * to parse as a key is reported by the reader itself. The two cases differ in exit code:
 * EXIT_FILE_ERROR for an unreadable file, EXIT_USAGE for a bad key. exitCode is written only on
 * failure, so a caller sets its success value beforehand.
 */
#include "cli/release_keys.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "text/file_kind.h"
#include "text/file_stream.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// A key or release file's text; false after saying why.
bool ReadText(const std::string& path, std::string& text, int& exitCode) {
    if (const std::optional<std::string> problem = NotARegularFile(path)) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        exitCode = EXIT_FILE_ERROR;
        return false;
    }
    if (const int code = ReadFileText(path, text); code != 0) {
        // ReadFileText gives errno's codes on every platform.
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(code));
        exitCode = EXIT_FILE_ERROR;
        return false;
    }
    return true;
}

}  // namespace

// All or nothing: the first bad path ends the call and drops the keys already read. On success the
// keys stand in the order of paths, and no paths give an empty list, which is not a failure.
std::optional<std::vector<ReleaseKey>> ReadReleaseKeys(const std::vector<std::string>& paths,
                                                       int& exitCode) {
    std::vector<ReleaseKey> keys;
    for (const std::string& path : paths) {
        std::string pem, error;
        ReleaseKey key{path, {}};
        if (!ReadText(path, pem, exitCode)) {
            return std::nullopt;
        }
        if (!ReadPublicKeyPem(pem, key.key, error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            exitCode = EXIT_USAGE;
            return std::nullopt;
        }
        keys.push_back(key);
    }
    return keys;
}

bool ReadSigningKey(const std::string& path, Ed25519PrivateKey& key, int& exitCode) {
    std::string pem, error;
    if (!ReadText(path, pem, exitCode)) {
        return false;
    }
    if (!ReadPrivateKeyPem(pem, key, error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        exitCode = EXIT_USAGE;
        return false;
    }
    return true;
}

bool ReadReleaseFile(const std::string& path, std::string& text, int& exitCode) {
    return ReadText(path, text, exitCode);
}

// Each line, the last too, ends in a newline, so callers print the text as it is. A release
// without validUntil reads "valid without end".
std::string DescribeRelease(const Release& release) {
    std::string fields;
    for (const UnitField& field : release.unitFields) {
        fields += "Unit field " + UnitFieldText(field) + "\n";
    }
    return "Release " + release.name + ", sequence " + std::to_string(release.sequence) +
           "\nSigned " + FormatUtcSeconds(release.signedAt) + ", valid " +
           (release.validUntil ? "until " + FormatUtcSeconds(*release.validUntil)
                               : std::string("without end")) +
           "\n" + (release.kind == ImageKind::Program ? "Program" : "Firmware") + " image, " +
           std::to_string(release.image.size()) + " bytes, SHA-256 " + release.sha256 + "\n" +
           fields;
}

// Only for a refused release: verdict.broken is dereferenced unchecked.
std::string RefusalText(const std::string& path, const ReleaseVerdict& verdict) {
    return path + ": refused (" + ReleaseRuleName(*verdict.broken) + "): " + verdict.reason;
}

// Whole seconds, the fraction dropped: 1000.9 s gives 1000.
UtcSeconds UtcNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zorvane::cli
