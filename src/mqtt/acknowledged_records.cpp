#include "mqtt/acknowledged_records.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "mqtt/record_spool.h"
#include "text/durable_file.h"
#include "text/file_stream.h"
#include "text/json_line.h"
#include "text/system_error.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

constexpr size_t ID_LENGTH = 36;  // a UUID's text

// Calls take(line) for each line of the file, its newline dropped; a last line without one (an
// append torn by a power cut) too, as the id check tells a whole record from part of one. A
// missing file has no lines. False with why when it cannot be read.
template <typename Take>
bool ForEachLine(const std::string& path, Take take, std::string& why) {
    std::error_code error;
    if (!std::filesystem::exists(Utf8Path(path), error) && !error) {
        return true;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenFileStream(path, "rb"), &std::fclose);
    if (!file) {
        why = std::generic_category().message(errno);
        return false;
    }
    std::string line;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        for (size_t at = 0; at < got;) {
            const char* end = static_cast<const char*>(std::memchr(buffer + at, '\n', got - at));
            const size_t stop = end ? static_cast<size_t>(end - buffer) : got;
            line.append(buffer + at, stop - at);
            at = stop;
            if (end) {
                take(line);
                line.clear();
                ++at;
            }
        }
    }
    if (std::ferror(file.get())) {
        why = std::generic_category().message(EIO);
        return false;
    }
    if (!line.empty()) {
        take(line);
    }
    return true;
}

}  // namespace

std::string RecordIdOf(const std::string& line) {
    // Our records end with their id: read there without parsing the line.
    static const std::string KEY = ",\"id\":\"";
    const size_t start = line.size() >= KEY.size() + ID_LENGTH + 2
                             ? line.size() - ID_LENGTH - 2 - KEY.size()
                             : std::string::npos;
    if (start != std::string::npos && line.front() == '{' &&
        line.compare(start, KEY.size(), KEY) == 0 && line.compare(line.size() - 2, 2, "\"}") == 0) {
        const std::string id = line.substr(start + KEY.size(), ID_LENGTH);
        if (id.find_first_of("\"\\") == std::string::npos) {
            return id;
        }
    }
    // Anything else: parsed (ids elsewhere in the line, a record of another writer).
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.contains("id") && record["id"].is_string()) {
        return record["id"].get<std::string>();
    }
    return "";
}

std::string AcknowledgedRecords::PathFor(const std::string& reportPath) {
    return reportPath + ".acknowledged";
}

std::unique_ptr<AcknowledgedRecords> AcknowledgedRecords::Open(const std::string& reportPath,
                                                               RecordSpool& spool,
                                                               size_t& respooled,
                                                               std::string& message) {
    respooled = 0;
    const std::string path = PathFor(reportPath);
    std::error_code error;
    const bool known = std::filesystem::exists(Utf8Path(path), error);
    std::string why;
    std::unordered_set<std::string> acknowledged;
    size_t lines = 0;
    if (known && !ForEachLine(
                     path,
                     [&](const std::string& id) {
                         ++lines;
                         if (!id.empty()) {
                             acknowledged.insert(id);
                         }
                     },
                     why)) {
        message = "Cannot read " + path + ": " + why + ".";
        return nullptr;
    }
    std::unordered_set<std::string> waiting;
    for (auto entry = spool.Next(); entry; entry = spool.Next(entry->number)) {
        waiting.insert(RecordIdOf(entry->line));
    }
    // The ids the file keeps: those of records still in the report that the broker took.
    std::string kept;
    size_t keptCount = 0;
    bool spoolFailed = false;
    if (!ForEachLine(
            reportPath,
            [&](const std::string& line) {
                const std::string id = RecordIdOf(line);
                if (id.empty()) {
                    return;  // not a record, or one from before records had ids
                }
                if (!known || acknowledged.count(id) > 0) {
                    kept += id + "\n";
                    ++keptCount;
                } else if (waiting.insert(id).second && !spoolFailed) {
                    spoolFailed = !spool.Add(line, why);
                    respooled += spoolFailed ? 0 : 1;
                }
            },
            why)) {
        message = "Cannot read the report " + reportPath +
                  " to find the records the broker has not taken: " + why + ".";
        return nullptr;
    }
    if (spoolFailed) {
        message = why;
        return nullptr;
    }
    uint32_t systemError = 0;
    if ((!known || keptCount != lines) &&
        !ReplaceFileDurably(path + ".tmp", path, kept, systemError)) {
        message = "Cannot write " + path + ": " + SystemErrorMessage(systemError) + ".";
        return nullptr;
    }
    // An id lost to a power cut only sends its record again: not worth a sync per acknowledgement,
    // which would halve how fast a spool drains.
    std::unique_ptr<AppendOnlyFile> file =
        AppendOnlyFile::Open(path, systemError, AppendSync::None);
    if (!file) {
        message = "Cannot open " + path + ": " + SystemErrorMessage(systemError) + ".";
        return nullptr;
    }
    return std::unique_ptr<AcknowledgedRecords>(new AcknowledgedRecords(std::move(file), path));
}

bool AcknowledgedRecords::Add(const std::string& id, std::string& message) {
    uint32_t systemError = 0;
    if (!file_->Append(id + "\n", systemError)) {
        message = "Cannot note an acknowledged record in " + path_ + ": " +
                  SystemErrorMessage(systemError) + ".";
        return false;
    }
    return true;
}

}  // namespace zorvane
