#include "mqtt/record_spool.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "text/durable_file.h"
#include "text/file_stream.h"
#include "text/system_error.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

constexpr const char* SUFFIX = ".json";
constexpr const char* TEMPORARY_SUFFIX = ".tmp";
constexpr size_t DIGITS = 20;  // every uint64_t

// The number of a final file's name ("00000000000000000042.json"); nullopt for any other name.
std::optional<uint64_t> NumberOf(const std::string& name) {
    if (name.size() != DIGITS + 5 || name.compare(DIGITS, std::string::npos, SUFFIX) != 0) {
        return std::nullopt;
    }
    uint64_t number = 0;
    for (size_t i = 0; i < DIGITS; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return number;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string RecordSpool::FolderFor(const std::string& reportPath) {
    return reportPath + ".spool";
}

std::unique_ptr<RecordSpool> RecordSpool::Open(const std::string& folder, std::string& message) {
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
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = PathUtf8(it->path().filename());
        if (const auto number = NumberOf(name)) {
            spool->numbers_.insert(*number);
            spool->last_ = std::max(spool->last_, *number);
        } else if (EndsWith(name, TEMPORARY_SUFFIX)) {
            // Cut short before its rename: that record was never taken as kept.
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
    if (error) {
        message = "Cannot read the MQTT spool folder " + folder + ": " + error.message() + ".";
        return nullptr;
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
        std::unique_ptr<FILE, int (*)(FILE*)> file(OpenFileStream(FileName(number), "rb"),
                                                   &std::fclose);
        std::string line;
        if (file) {
            char buffer[4096];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
                line.append(buffer, got);
            }
        }
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        if (file && !std::ferror(file.get()) && !line.empty()) {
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

size_t RecordSpool::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.size();
}

}  // namespace zorvane
