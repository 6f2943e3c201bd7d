#pragma once
// The report file's tests, portable and POSIX: a report that already holds some text, opened to
// append.

#include <memory>
#include <string>

#include "records/append_only_file.h"
#include "support/test_files.h"

class ReportFileTest : public TempDirTest {
  protected:
    struct Report {
        std::string path;
        std::unique_ptr<zorvane::AppendOnlyFile> file;  // null when it could not be opened
        uint32_t error = 0;                             // why not
    };

    // NAME.jsonl holding before, opened.
    Report OpenHolding(const std::string& name, const std::string& before) {
        Report report;
        report.path = WriteText(name + ".jsonl", before);
        report.file = zorvane::AppendOnlyFile::Open(report.path, report.error);
        return report;
    }
};
