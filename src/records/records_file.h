#pragma once
// write --report FILE: the file that takes one production record per port, each as one line,
// opened anew for each record (see AppendOnlyFile).

#include <memory>
#include <string>

#include "records/append_only_file.h"
#include "records/write_record.h"

namespace zorvane {

// Where every record appended also goes (the broker's spool).
class RecordCopy {
  public:
    virtual ~RecordCopy() = default;
    // The line just appended, without its newline, on the thread that appended it. False with
    // why when the copy could not be kept.
    virtual bool Take(const std::string& line, std::string& why) = 0;
};

class RecordsFile {
  public:
    // Checks that the file can be opened for appending, creating it when missing. Null when it
    // cannot, with a message naming the file and why.
    static std::unique_ptr<RecordsFile> Open(const std::string& path, std::string& message);

    // Appends the record, with this machine's name, as one line. False when the line could not
    // be kept, with a message naming the port, the file and why, and the record's JSON line
    // (without its newline) for the operator to add by hand; false too when the line is in the
    // file but its copy could not be kept, with a message that says so and no line.
    bool Add(WriteRecord record, std::string& message, std::string& line);

    // Hands every line appended from now on to copy too (null: to nothing more); copy outlives
    // the appends.
    void CopyTo(RecordCopy* copy) { copy_ = copy; }

  private:
    RecordsFile(std::unique_ptr<AppendOnlyFile> file, std::string path);

    std::unique_ptr<AppendOnlyFile> file_;
    std::string path_;
    std::string host_;
    RecordCopy* copy_ = nullptr;
};

// What a write whose record could not be appended exits with: a success becomes a file error,
// since a production line needs the record as much as the write; a failure keeps its own code.
int ExitCodeWithoutRecord(int code);

}  // namespace zorvane
