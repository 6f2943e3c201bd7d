#include "records/recorded_release.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "records/record_query.h"
#include "records/records_source.h"
#include "text/system_error.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

// What a station writes at the end of each record: its release, then the record's end. Release
// names hold no quote or backslash, and a JSON string cannot hold these bytes unescaped, so a line
// that ends so states that release as its last word (a line made by hand to look so can only
// raise the floor, which a person who may write the report can stop the station with anyway).
constexpr std::string_view NAME = ",\"release\":{\"name\":\"";
constexpr std::string_view SEQUENCE = "\",\"sequence\":";
constexpr std::string_view SHA256 = ",\"sha256\":\"";
constexpr std::string_view END = "\"}}";
constexpr size_t SHA256_LENGTH = 64;

// The release a line's bytes state in the writer's own form; nothing when it is in another form
// (written by hand, another version), which the parse then reads.
std::optional<RecordRelease> AsWritten(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    const size_t tail = END.size() + SHA256_LENGTH + SHA256.size();
    if (line.size() < tail + NAME.size() || line.substr(line.size() - END.size()) != END ||
        line.substr(line.size() - tail, SHA256.size()) != SHA256) {
        return std::nullopt;
    }
    const size_t name = line.rfind(NAME);
    if (name == line.npos) {
        return std::nullopt;
    }
    const size_t nameEnd = line.find('"', name + NAME.size());
    const size_t digits = nameEnd + SEQUENCE.size();
    if (nameEnd == line.npos || line.substr(nameEnd, SEQUENCE.size()) != SEQUENCE) {
        return std::nullopt;
    }
    RecordRelease release;
    size_t at = digits;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && at - digits < 16; ++at) {
        release.sequence = release.sequence * 10 + static_cast<uint64_t>(line[at] - '0');
    }
    if (at == digits || at != line.size() - tail || (line[digits] == '0')) {
        return std::nullopt;
    }
    release.name = line.substr(name + NAME.size(), nameEnd - name - NAME.size());
    release.sha256 = line.substr(line.size() - END.size() - SHA256_LENGTH, SHA256_LENGTH);
    if (release.name.find('\\') != std::string::npos) {
        return std::nullopt;
    }
    return release;
}

class HighestRelease {
  public:
    void Line(std::string_view line) {
        // Most lines of a report state the release the ones before did: seen by their bytes.
        if (const std::optional<RecordRelease> written = AsWritten(line)) {
            Take(*written);
            return;
        }
        if (ParseRecord(line, view_) == LineFault::None && view_.hasRelease &&
            view_.releaseSequence != 0) {
            Take({view_.release, view_.releaseSequence, view_.releaseSha256});
        }
    }

    std::optional<RecordRelease> highest;

  private:
    void Take(const RecordRelease& release) {
        if (!highest || release.sequence > highest->sequence) {
            highest = release;
        } else if (release.sequence == highest->sequence &&
                   (release.name != highest->name || release.sha256 != highest->sha256)) {
            highest->name.clear();
            highest->sha256.clear();
        }
    }

    RecordView view_;
};

}  // namespace

bool HighestRecordedRelease(const std::string& path, std::optional<RecordRelease>& highest,
                            std::string& error) {
    highest.reset();
    std::error_code ignored;
    if (!std::filesystem::exists(Utf8Path(path), ignored) && !ignored) {
        return true;  // no record yet
    }
    uint32_t code = 0;
    std::unique_ptr<RecordsSource> source = RecordsSource::Open(path, code);
    if (!source) {
        error = path + ": " + SystemErrorMessage(code);
        return false;
    }
    HighestRelease lines;
    std::vector<char> buffer(1 << 16);
    std::string partial;  // the start of a line the next bytes go on with
    bool overlong = false;
    for (;;) {
        const int64_t got = source->Read(buffer.data(), buffer.size(), code);
        if (got < 0) {
            error = path + ": " + SystemErrorMessage(code);
            return false;
        }
        std::string_view bytes(buffer.data(), static_cast<size_t>(got));
        if (got == 0) {
            if (!overlong && !partial.empty()) {
                lines.Line(partial);
            }
            break;
        }
        while (!bytes.empty()) {
            const void* found = std::memchr(bytes.data(), '\n', bytes.size());
            const size_t end =
                found == nullptr
                    ? bytes.size()
                    : static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
            // A line longer than any record is passed over without being kept whole.
            overlong = overlong || partial.size() + end > RecordScanner::MAX_LINE_BYTES;
            if (found == nullptr) {
                if (!overlong) {
                    partial.append(bytes);
                }
                break;
            }
            if (!overlong && partial.empty()) {
                lines.Line(bytes.substr(0, end));
            } else if (!overlong) {
                partial.append(bytes.substr(0, end));
                lines.Line(partial);
            }
            partial.clear();
            overlong = false;
            bytes.remove_prefix(end + 1);
        }
    }
    highest = lines.highest;
    return true;
}

}  // namespace zorvane
