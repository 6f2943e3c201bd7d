/*
 * Keeps a mark of the highest release sequence taken, with that release's name and SHA-256, so
 * that older releases can be refused. Admits tests a release against the mark, Refusal words the
 * reason, and Raise merges in a second record. The mark is stored as one line of JSON.
 */
#include "release/release_floor.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "text/durable_file.h"
#include "text/file_kind.h"
#include "text/file_stream.h"
#include "text/system_error.h"

namespace zorvane {

namespace {

using OrderedJson = nlohmann::ordered_json;

// A floor file is one short line; anything much larger is not one.
constexpr size_t FLOOR_FILE_LIMIT = 4096;

}  // namespace

void ReleaseFloor::Raise(const ReleaseFloor& witness) {
    if (witness.sequence > sequence) {
        *this = witness;
    } else if (witness.sequence == sequence && sequence != 0 &&
               (witness.name != name || witness.sha256 != sha256)) {
        // Two records disagree about which release had this sequence, so neither is kept. A floor
        // of 5 for A, raised by 5 for B, refuses every release at 5 and still admits 6.
        name.clear();
        sha256.clear();
    }
}

bool ReleaseFloor::Admits(const Release& release) const {
    // The release already taken is admitted again. The digest test keeps a floor with a cleared
    // identity from matching.
    return release.sequence > sequence || (release.sequence == sequence && !sha256.empty() &&
                                           release.name == name && release.sha256 == sha256);
}

std::string ReleaseFloor::Refusal(const Release& release) const {
    // Meant for a release that Admits refused; the wording is untrue for a higher sequence.
    if (release.sequence == sequence) {
        return "its sequence " + std::to_string(release.sequence) + " is that of " +
               (name.empty() ? std::string("another release") : name) +
               ", the release already taken, and it is not that release";
    }
    return "its sequence " + std::to_string(release.sequence) + " is not greater than " +
           std::to_string(sequence) + ", the release already taken";
}

bool ReadReleaseFloor(const std::string& path, std::optional<ReleaseFloor>& floor,
                      std::string& error) {
    floor.reset();
    if (const std::optional<std::string> problem = NotARegularFile(path)) {
        error = *problem;
        return false;
    }
    std::string text;
    const int code = ReadFileText(path, text);
    if (code == ENOENT) {
        // True with an empty floor means that there is no file yet. A damaged or unreadable file
        // gives false, so the two are not confused.
        return true;
    }
    if (code != 0) {
        error = path + ": " + std::strerror(code);
        return false;
    }
    // Bad JSON gives a discarded value instead of an exception, and a text over the limit is given
    // the same value, so the object check below refuses both.
    const nlohmann::json json = text.size() <= FLOOR_FILE_LIMIT
                                    ? nlohmann::json::parse(text, nullptr, false)
                                    : nlohmann::json(nlohmann::json::value_t::discarded);
    const auto string = [&json](const char* key) {
        return json.is_object() && json.contains(key) && json[key].is_string();
    };
    if (!json.is_object() || !json.contains("sequence") || !json["sequence"].is_number_unsigned() ||
        !string("name") || !string("sha256") || json["sequence"].get<uint64_t>() == 0) {
        error = path + ": not a release floor ({\"sequence\":N,\"name\":...,\"sha256\":...})";
        return false;
    }
    floor = ReleaseFloor{json["sequence"].get<uint64_t>(), json["name"].get<std::string>(),
                         json["sha256"].get<std::string>()};
    return true;
}

bool WriteReleaseFloor(const std::string& path, const ReleaseFloor& floor, std::string& error) {
    const OrderedJson json = {
        {"sequence", floor.sequence}, {"name", floor.name}, {"sha256", floor.sha256}};
    uint32_t code = 0;
    // The temporary name lies beside path, in the same directory.
    if (!ReplaceFileDurably(path + ".tmp", path, json.dump() + "\n", code)) {
        error = path + ": " + SystemErrorMessage(code);
        return false;
    }
    return true;
}

}  // namespace zorvane
