#pragma once
// Records on their way to the broker, kept on disk until it has acknowledged them: one small file
// per record in a folder beside the report (REPORT.spool/), named by a sequence number so that
// their names sort in the records' order. Each is written whole under a temporary name, then
// renamed: a file with a final name always holds a whole record. A station killed, or a broker
// away for a shift, loses none; the next start on the same report finds them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mqtt/spool_lock.h"

namespace zorvane {

class RecordSpool {
  public:
    // The spool folder of a report file: "records.jsonl.spool".
    static std::string FolderFor(const std::string& reportPath);

    // Opens the folder, creating it when missing, takes it for this station alone (another
    // station's spool is refused, naming its process), and takes in the records already there. A
    // record written whole but stopped before its rename is put in place; an empty temporary file
    // is removed; anything else that is not a record of ours (another name, an empty or broken
    // file, a folder) is moved into FOLDER/set-aside/, with a warning for each. Null with why
    // when the folder cannot be made or read; *inUse (when given) says whether another station
    // holds it.
    static std::unique_ptr<RecordSpool> Open(const std::string& folder, std::string& message,
                                             std::vector<std::string>& warnings,
                                             bool* inUse = nullptr);

    // Keeps line (one record, without its newline) after every record kept so far. False with
    // why when it could not be written whole.
    bool Add(const std::string& line, std::string& message);

    // The oldest record kept after `after` (its number and line); none when there is no such
    // record. after 0: the oldest of all.
    struct Entry {
        uint64_t number = 0;
        std::string line;
    };
    std::optional<Entry> Next(uint64_t after = 0);

    // The record is acknowledged: its file goes.
    void Remove(uint64_t number);

    // The record leaves the queue without being acknowledged: its file moves into folder
    // (created when missing; a name already there is never overwritten), where it is kept for
    // people to look at. False with why when it could not be moved; it then stays in the queue.
    bool SetAside(uint64_t number, const std::string& folder, std::string& message);

    // How many records wait.
    size_t Count() const;

    // The file in the folder that a station holds while it uses the spool (see the lock).
    static constexpr const char* LOCK_FILE = "station.lock";

  private:
    explicit RecordSpool(std::string folder) : folder_(std::move(folder)) {}
    std::string FileName(uint64_t number) const;

    const std::string folder_;
    std::unique_ptr<SpoolLock> lock_;
    mutable std::mutex mutex_;
    std::set<uint64_t> numbers_;
    uint64_t last_ = 0;
};

}  // namespace zorvane
