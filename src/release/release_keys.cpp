/*
 * Turns key and release files into parsed keys and verdicts for command-line use, and words the
 * results for people. Both key readers and the release reader go through ReadText, so an
 * unreadable file ends in the same exit code whichever kind it is. ReadJudgedRelease chains the
 * steps: keys first, then the release text, then JudgeRelease at the current time. Each function
 * stops at its first failure, with error and exitCode set together.
 */
#include "release/release_keys.h"

#include <chrono>
#include <cstring>

#include "text/file_kind.h"
#include "text/file_stream.h"
#include "writer/exit_codes.h"

namespace zorvane {

namespace {

// A key or release file's text; false with why.
bool ReadText(const std::string& path, std::string& text, int& exitCode, std::string& error) {
    if (const std::optional<std::string> problem = NotARegularFile(path)) {
        error = *problem;
        exitCode = EXIT_FILE_ERROR;
        return false;
    }
    if (const int code = ReadFileText(path, text); code != 0) {
        // ReadFileText gives errno's codes on every platform.
        error = path + ": " + std::strerror(code);
        exitCode = EXIT_FILE_ERROR;
        return false;
    }
    return true;
}

}  // namespace

// All or nothing: one bad path discards the keys already read. An empty list of paths gives an
// empty vector, not nullopt, which ReadJudgedRelease relies on to judge without keys.
std::optional<std::vector<ReleaseKey>> ReadReleaseKeys(const std::vector<std::string>& paths,
                                                       int& exitCode, std::string& error) {
    std::vector<ReleaseKey> keys;
    for (const std::string& path : paths) {
        std::string pem;
        ReleaseKey key{path, {}};
        if (!ReadText(path, pem, exitCode, error)) {
            return std::nullopt;
        }
        if (!ReadPublicKeyPem(pem, key.key, error)) {
            error = path + ": " + error;
            // The file was read but its content is no usable key, so the exit code differs from
            // ReadText's EXIT_FILE_ERROR.
            exitCode = EXIT_USAGE;
            return std::nullopt;
        }
        keys.push_back(key);
    }
    return keys;
}

bool ReadSigningKey(const std::string& path, Ed25519PrivateKey& key, int& exitCode,
                    std::string& error) {
    std::string pem;
    if (!ReadText(path, pem, exitCode, error)) {
        return false;
    }
    if (!ReadPrivateKeyPem(pem, key, error)) {
        error = path + ": " + error;
        exitCode = EXIT_USAGE;
        return false;
    }
    return true;
}

std::string DescribeRelease(const Release& release) {
    std::string fields;
    // Each field brings its own line end, so a release without unit fields adds no blank line.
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

// Call it only for a refused release: verdict.broken is dereferenced without a test.
std::string RefusalText(const std::string& path, const ReleaseVerdict& verdict) {
    return path + ": refused (" + ReleaseRuleName(*verdict.broken) + "): " + verdict.reason;
}

bool ReadJudgedRelease(const std::string& path, const std::vector<std::string>& keyPaths,
                       JudgedReleaseFile& judged, int& exitCode, std::string& error) {
    std::optional<std::vector<ReleaseKey>> keys = ReadReleaseKeys(keyPaths, exitCode, error);
    if (!keys || !ReadText(path, judged.text, exitCode, error)) {
        return false;
    }
    judged.keys = std::move(*keys);
    // Neither a pin nor a station's floor takes part here, so a release that passes may still be
    // refused by a ReleaseKeeper.
    judged.verdict = JudgeRelease(judged.text, {judged.keys, UtcNow(), {}});
    if (judged.verdict.broken) {
        error = RefusalText(path, judged.verdict);
        exitCode = EXIT_INVALID_IMAGE;
        return false;
    }
    return true;
}

UtcSeconds UtcNow() {
    // The cast drops the fraction: 12.9 seconds becomes 12.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zorvane
