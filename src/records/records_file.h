#pragma once
// write --report FILE: the file that takes one production record per port, each as one line,
// opened anew for each record (see AppendOnlyFile).

#include <memory>
#include <string>

#include "records/append_only_file.h"
#include "records/write_record.h"

namespace zorvane {

class RecordsFile {
  public:
    // Checks that the file can be opened for appending, creating it when missing. Null when it
    // cannot, with a message naming the file and why.
    static std::unique_ptr<RecordsFile> Open(const std::string& path, std::string& message);

    // Appends the record, with this machine's name, as one line. False when the line could not
    // be kept, with a message naming the port, the file and why, and the record's JSON line
    // (without its newline) for the operator to add by hand.
    bool Add(WriteRecord record, std::string& message, std::string& line);

  private:
    RecordsFile(std::unique_ptr<AppendOnlyFile> file, std::string path);

    std::unique_ptr<AppendOnlyFile> file_;
    std::string path_;
    std::string host_;
};

// What a write whose record could not be appended exits with: a success becomes a file error,
// since a production line needs the record as much as the write; a failure keeps its own code.
int ExitCodeWithoutRecord(int code);

}  // namespace zorvane
