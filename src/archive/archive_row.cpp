/*
 * Turns one message payload into the row kept for it, or says why it cannot. ReadArchiveRow checks
 * the payload with ParseRecord, whose view supplies many of the fields, then parses it again as
 * JSON for others, such as id, host and kind. The checks for a valid record and for NUL characters
 * come before row is touched.
 */
#include "archive/archive_row.h"

#include <nlohmann/json.hpp>

#include "records/record_query.h"
#include "records/sha256.h"

namespace zorvane {

namespace {

// PostgreSQL's text and jsonb hold no NUL character, which a JSON string may spell as \u0000.
bool HoldsNul(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    }
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            // A key can hold the character as well as a value, at any depth.
            if (key.find('\0') != std::string::npos || HoldsNul(item)) {
                return true;
            }
        }
    }
    if (value.is_array()) {
        for (const auto& item : value) {
            if (HoldsNul(item)) {
                return true;
            }
        }
    }
    return false;
}

// A missing key and a value that is not a string both give nullopt; an empty string still counts
// as a value.
std::optional<std::string> StringAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

bool ReadArchiveRow(std::string_view payload, ArchiveRow& row, std::string& why) {
    // Trimmed first, so that neither the line kept nor a hash made from it depends on a trailing
    // line break.
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) {
        payload.remove_suffix(1);
    }
    RecordView view;
    const LineFault fault = ParseRecord(payload, view);
    if (fault != LineFault::None) {
        why = fault == LineFault::NotJson ? "not JSON" : "JSON, but not a record";
        return false;
    }
    const nlohmann::json record = nlohmann::json::parse(payload, nullptr, false);
    if (!record.is_object()) {
        why = "not JSON";
        return false;
    }
    if (HoldsNul(record)) {
        why = "holds a NUL character, which the database cannot keep";
        return false;
    }
    row = ArchiveRow{};
    row.line.assign(payload);
    // An empty id counts as none. The id is then made from the trimmed bytes: the same text sent
    // twice gets the same id, while a change of spacing gives another.
    if (const auto id = StringAt(record, "id"); id && !id->empty()) {
        row.id = *id;
    } else {
        const auto hex =
            Sha256Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        if (!hex) {
            why = "no id, and its SHA-256 could not be made";
            return false;
        }
        row.id = "sha256:" + *hex;
    }
    row.time = view.time;
    row.host = StringAt(record, "host");
    row.bay = view.Bay();
    row.port = view.port;
    if (view.hasUnit) {
        row.unit = view.unit;
    }
    row.image = view.image;
    row.kind = StringAt(record, "kind");
    if (view.hasSha256) {
        row.sha256 = view.sha256;
    }
    row.status = view.status;
    row.exitCode = view.exitCode;
    row.seconds = view.seconds;
    if (const auto device = record.find("device"); device != record.end() && device->is_object()) {
        row.deviceSerial = StringAt(*device, "serial");
    }
    if (view.hasRelease) {
        row.releaseName = view.release;
        const auto release = record.find("release");
        if (release != record.end() && release->is_object()) {
            const auto sequence = release->find("sequence");
            // A negative, fractional or quoted sequence leaves the field unset; 42 is kept as the
            // text "42".
            if (sequence != release->end() && sequence->is_number_unsigned()) {
                row.releaseSequence = std::to_string(sequence->get<uint64_t>());
            }
        }
    }
    return true;
}

}  // namespace zorvane
