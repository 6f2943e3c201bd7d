#pragma once
// A station's record as the archive's table keeps it: the typed columns read from the line (any
// record version), and the id it is kept under.

#include <cstddef>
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

// What the archive keeps as a record; a message past any of these is set aside, whole.
// A record is a line of a few hundred bytes.
constexpr size_t MAX_RECORD_BYTES = 1024 * 1024;
// Records are three levels deep; the database's JSON parser recurses, so a bound well short of its
// stack.
constexpr size_t MAX_RECORD_DEPTH = 64;
// A btree index row holds at most 2,704 bytes: the indexed texts (the id, station, bay, unit,
// sha256, release; the summary's keys pair two of them) stay well below.
constexpr size_t MAX_INDEXED_BYTES = 1000;

// Reads a payload into row. False with why, in a few words, when it is not a record, or holds
// what the database cannot keep (a byte order mark before the JSON, a NUL, a value too long to
// index, nesting too deep). Iterative whatever the nesting: nothing recurses over the input.
bool ReadArchiveRow(std::string_view payload, ArchiveRow& row, std::string& why);

// Whether the station (from the message's topic) can be kept as the database's indexed text:
// UTF-8, no NUL, at most MAX_INDEXED_BYTES. False with why otherwise.
bool CheckArchiveStation(const std::string& station, std::string& why);

}  // namespace zorvane
