/*
 * Appends one line to a report file for each record it is given, stamped with this machine's name.
 * Open hands out a report only when its file could be opened, so Add can rely on file_. Callers
 * get failures as a message to show.
 */
#include "cli/production_report.h"

#include "cli/exit_codes.h"
#include "cli/host_name.h"
#include "cli/system_error.h"

namespace zorvane::cli {

ProductionReport::ProductionReport(std::unique_ptr<ReportFile> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)), host_(HostName()) {}

std::unique_ptr<ProductionReport> ProductionReport::Open(const std::string& path,
                                                         std::string& message) {
    uint32_t error = 0;
    std::unique_ptr<ReportFile> file = ReportFile::Open(path, error);
    if (!file) {
        message = "Cannot open the report file " + path + ": " + SystemErrorMessage(error) + ".";
        return nullptr;
    }
    return std::unique_ptr<ProductionReport>(new ProductionReport(std::move(file), path));
}

bool ProductionReport::Add(WriteRecord record, std::string& message) {
    // Replaces whatever host the caller set.
    record.host = host_;
    uint32_t error = 0;
    if (file_->Append(FormatRecord(record) + "\n", error)) {
        return true;
    }
    // An error of 0 with a failed Append means a short write.
    message = "The record of " + record.port + " did not go whole into the report file " + path_ +
              ": " + (error != 0 ? SystemErrorMessage(error) : "the system took only part of it") +
              ".";
    return false;
}

// A missing record spoils only a success; an earlier failure keeps its own code.
int ExitCodeWithoutRecord(int code) {
    return code == EXIT_OK ? EXIT_FILE_ERROR : code;
}

}  // namespace zorvane::cli
