#pragma once
// The report file's tests, portable and POSIX: a report that already holds some text, opened to
// append.

#include <memory>
#include <string>

#include "records/append_only_file.h"
#include "support/test_files.h"

class ReportFileTest : public TempDirTest {
  protected:
    // NAME.jsonl holding before, opened (null, with error set, when it cannot be); path gets
    // its name.
    std::unique_ptr<zorvane::AppendOnlyFile> OpenHolding(const std::string& name,
                                                         const std::string& before,
                                                         std::string& path, uint32_t& error) {
        path = WriteText(name + ".jsonl", before);
        error = 0;
        return zorvane::AppendOnlyFile::Open(path, error);
    }
};
