#include "mqtt/record_spool.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "text/durable_file.h"
#include "text/file_stream.h"
#include "text/system_error.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

constexpr const char* SUFFIX = ".json";
constexpr const char* TEMPORARY_SUFFIX = ".tmp";
constexpr const char* ASIDE = "set-aside";  // what is not a record of ours goes here
constexpr size_t DIGITS = 20;               // the width of every name
// The largest number a name may carry: far from the end of uint64_t, so that no file name can
// push the numbering to its end (a station taking a record each millisecond needs 30 million
// years to reach it).
constexpr uint64_t LAST_NUMBER = 999999999999999999ULL;

// The number of a final file's name ("00000000000000000042.json"); nullopt for any other name.
std::optional<uint64_t> NumberOf(const std::string& name) {
    if (name.size() != DIGITS + 5 || name.compare(DIGITS, std::string::npos, SUFFIX) != 0) {
        return std::nullopt;
    }
    uint64_t number = 0;
    for (size_t i = 0; i < DIGITS; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9' || number > LAST_NUMBER / 10) {
            return std::nullopt;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number == 0 || number > LAST_NUMBER) {
        return std::nullopt;
    }
    return number;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file's whole text; nullopt when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path) {
    std::string text;
    if (ReadFileText(path, text) != 0) {
        return std::nullopt;
    }
    return text;
}

// What Add writes: one JSON object on one line.
bool IsRecordText(const std::string& text) {
    return text.size() >= 3 && text.front() == '{' && EndsWith(text, "}\n") &&
           text.find('\n') == text.size() - 1;
}

}  // namespace

std::string RecordSpool::FolderFor(const std::string& reportPath) {
    return reportPath + ".spool";
}

std::unique_ptr<RecordSpool> RecordSpool::Open(const std::string& folder, std::string& message,
                                               std::vector<std::string>& warnings, bool* inUse) {
    if (inUse) {
        *inUse = false;
    }
    std::error_code error;
    const std::filesystem::path path = Utf8Path(folder);
    const bool made = std::filesystem::create_directories(path, error);
    uint32_t syncError = 0;
    if (!error && made && !SyncFolderOf(folder, syncError)) {
        error = std::error_code(static_cast<int>(syncError), std::system_category());
    }
    if (error) {
        message = "Cannot make the MQTT spool folder " + folder + ": " + error.message() + ".";
        return nullptr;
    }
    std::unique_ptr<RecordSpool> spool(new RecordSpool(folder));
    std::string holder;
    uint32_t lockError = 0;
    switch (LockSpoolFile(PathUtf8(path / LOCK_FILE), spool->lock_, holder, lockError)) {
        case SpoolLockResult::Taken:
            break;
        case SpoolLockResult::InUse:
            if (inUse) {
                *inUse = true;
            }
            message = "The MQTT spool " + folder + " is in use by another station (process " +
                      holder + "): one station at a time publishes the records of a report.";
            return nullptr;
        case SpoolLockResult::Error:
            message = "Cannot lock the MQTT spool folder " + folder + ": " +
                      SystemErrorMessage(lockError) + ".";
            return nullptr;
    }
    std::vector<std::filesystem::path> foreign;
    std::vector<std::pair<std::filesystem::path, std::string>> unfinished;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = PathUtf8(it->path().filename());
        if (name == ASIDE || name == LOCK_FILE) {
            continue;
        }
        std::error_code kindError;
        const bool regular = it->is_regular_file(kindError);
        const std::optional<std::string> text =
            regular ? ReadWhole(PathUtf8(it->path())) : std::nullopt;
        const bool record = text && IsRecordText(*text);
        const bool temporary = EndsWith(name, TEMPORARY_SUFFIX) &&
                               NumberOf(name.substr(0, name.size() - 4)).has_value();
        if (const auto number = NumberOf(name); number && record) {
            spool->numbers_.insert(*number);
            spool->last_ = std::max(spool->last_, *number);
        } else if (temporary && record) {
            // Written whole, but the station stopped before its rename: the record is in the
            // report, so it still goes to the broker.
            unfinished.emplace_back(it->path(), *text);
        } else if (temporary && text && text->empty()) {
            std::error_code ignored;  // made but never written: nothing to keep
            std::filesystem::remove(it->path(), ignored);
        } else {
            foreign.push_back(it->path());
        }
    }
    if (error) {
        message = "Cannot read the MQTT spool folder " + folder + ": " + error.message() + ".";
        return nullptr;
    }
    std::sort(unfinished.begin(), unfinished.end());
    for (const auto& [file, text] : unfinished) {
        std::string why;
        if (!spool->Add(text.substr(0, text.size() - 1), why)) {
            foreign.push_back(file);
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    for (const std::filesystem::path& file : foreign) {
        const std::filesystem::path aside = path / ASIDE;
        std::error_code moveError;
        std::filesystem::create_directory(aside, moveError);
        std::filesystem::rename(file, aside / file.filename(), moveError);
        warnings.push_back(PathUtf8(file) + " is not a record of this spool" +
                           (moveError ? " and could not be moved aside (" + moveError.message() +
                                            "); it stays there"
                                      : ": moved to " + PathUtf8(aside / file.filename())) +
                           ".");
    }
    return spool;
}

std::string RecordSpool::FileName(uint64_t number) const {
    char name[DIGITS + 1];
    std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(number));
    return PathUtf8(Utf8Path(folder_) / (std::string(name) + SUFFIX));
}

bool RecordSpool::Add(const std::string& line, std::string& message) {
    // One writer at a time keeps the numbers in the records' order.
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_ >= LAST_NUMBER) {
        message = "The MQTT spool " + folder_ + " has used its last number.";
        return false;
    }
    const uint64_t number = last_ + 1;
    // A number is never used twice, even when its file failed: what a failed rename's durability
    // left at the name is never overwritten.
    last_ = number;
    const std::string final = FileName(number);
    uint32_t error = 0;
    if (!ReplaceFileDurably(final + TEMPORARY_SUFFIX, final, line + "\n", error)) {
        message = "A record could not be kept for the broker in " + folder_ + ": " +
                  SystemErrorMessage(error) + ".";
        return false;
    }
    numbers_.insert(number);
    return true;
}

std::optional<RecordSpool::Entry> RecordSpool::Next(uint64_t after) {
    for (;;) {
        uint64_t number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = numbers_.upper_bound(after);
            if (it == numbers_.end()) {
                return std::nullopt;
            }
            number = *it;
        }
        std::string line = ReadWhole(FileName(number)).value_or("");
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        if (!line.empty()) {
            return Entry{number, line};
        }
        // Gone or emptied from outside: nothing to send for it.
        std::lock_guard<std::mutex> lock(mutex_);
        numbers_.erase(number);
        after = number;
    }
}

void RecordSpool::Remove(uint64_t number) {
    std::error_code ignored;
    std::filesystem::remove(Utf8Path(FileName(number)), ignored);
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.erase(number);
}

bool RecordSpool::SetAside(uint64_t number, const std::string& folder, std::string& message) {
    std::error_code error;
    const std::filesystem::path into = Utf8Path(folder);
    std::filesystem::create_directories(into, error);
    const std::filesystem::path from = Utf8Path(FileName(number));
    std::filesystem::path to = into / from.filename();
    // Numbers start again once a spool is empty: an earlier record of the same number stays.
    for (int again = 2; !error && std::filesystem::exists(to, error); ++again) {
        to = into / (from.stem().string() + "-" + std::to_string(again) + SUFFIX);
    }
    if (!error) {
        std::filesystem::rename(from, to, error);
    }
    if (error) {
        message = "Cannot move a record into " + folder + ": " + error.message() + ".";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.erase(number);
    return true;
}

size_t RecordSpool::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.size();
}

}  // namespace zorvane
