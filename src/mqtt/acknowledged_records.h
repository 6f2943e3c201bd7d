#pragma once
// Which records of the report the broker has taken, kept beside the report (REPORT.acknowledged,
// one id a line, appended and synced after each acknowledgement; beside the report rather than in
// the spool, so that a spool folder deleted takes no record's state with it). The report is the
// record of truth: at a start every record in it that the broker never took and that does not wait
// in the spool is spooled again, so a station killed between the report's append and the spool's
// file loses none. Compared by id, so records of several processes interleaved in one report, or a
// report moved away and started anew, need no position. At worst a record goes twice (a kill
// between the acknowledgement and its line here); receivers drop repeats by id.

#include <memory>
#include <string>
#include <vector>

#include "records/append_only_file.h"

namespace zorvane {

class RecordSpool;

class AcknowledgedRecords {
  public:
    // The file of a report: "records.jsonl.acknowledged".
    static std::string PathFor(const std::string& reportPath);

    // Reads the report's file of acknowledged ids and the report (once, line by line), and spools
    // again what the broker has not taken; the spool is held by this station. With no such file yet
    // (a spool new to it), every record now in the report counts as taken: what was appended before
    // the station published is not sent. The file keeps only ids still in the report. Null with why
    // when the report cannot be read or the file cannot be written; respooled: how many records
    // went back into the spool.
    static std::unique_ptr<AcknowledgedRecords> Open(const std::string& reportPath,
                                                     RecordSpool& spool, size_t& respooled,
                                                     std::string& message);

    // The broker took the record of this id (or it was set aside for good): kept on disk before
    // the record leaves the spool. False with why.
    bool Add(const std::string& id, std::string& message);

  private:
    AcknowledgedRecords(std::unique_ptr<AppendOnlyFile> file, std::string path)
        : file_(std::move(file)), path_(std::move(path)) {}

    std::unique_ptr<AppendOnlyFile> file_;
    std::string path_;
};

// The "id" of a record's JSON line; empty when it has none.
std::string RecordIdOf(const std::string& line);

}  // namespace zorvane
