#pragma once
// A station's record as the archive's table keeps it: the typed columns read from the line (any
// record version), and the id it is kept under.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

struct ArchiveRow {
    // The record's id; for a record from before records had one, "sha256:" and the SHA-256 of
    // its line, so the same line is still kept once.
    std::string id;
    int64_t time = 0;  // milliseconds since 1970, UTC
    std::optional<std::string> host;
    std::string bay;  // its bay, or its port for a record from before bays had names
    std::string port;
    std::optional<std::string> unit;
    std::string image;
    std::optional<std::string> kind;
    std::optional<std::string> sha256;  // empty when the image could not be read
    std::string status;
    int64_t exitCode = 0;
    double seconds = 0;
    std::optional<std::string> deviceSerial;
    std::optional<std::string> releaseName;
    std::optional<std::string> releaseSequence;  // decimal digits
    std::string line;  // the line as the station appended it, without a line end
};

// Reads a payload into row. False with why, in a few words, when it is not a record, or holds
// what the database cannot keep in a text or JSON value (a NUL character).
bool ReadArchiveRow(std::string_view payload, ArchiveRow& row, std::string& why);

}  // namespace zorvane
