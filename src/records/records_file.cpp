/*
 * Appends production records to a report file, one line each, and passes on to an optional second
 * receiver what the file took. Open either yields a usable object or explains the failure; Add
 * then stamps the host name read once at construction, formats, appends, and only after that calls
 * the copy, so the copy is not offered a line the file refused.
 */
#include "records/records_file.h"

#include "writer/exit_codes.h"
#include "records/host_name.h"
#include "text/system_error.h"

namespace zorvane {

RecordsFile::RecordsFile(std::unique_ptr<AppendOnlyFile> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)), host_(HostName()) {}

std::unique_ptr<RecordsFile> RecordsFile::Open(const std::string& path, std::string& message) {
    uint32_t error = 0;
    std::unique_ptr<AppendOnlyFile> file = AppendOnlyFile::Open(path, error);
    if (!file) {
        message = "Cannot open the report file " + path + ": " + SystemErrorMessage(error) + ".";
        return nullptr;
    }
    return std::unique_ptr<RecordsFile>(new RecordsFile(std::move(file), path));
}

bool RecordsFile::Add(WriteRecord record, std::string& message, std::string& line) {
    record.host = host_;
    line = FormatRecord(record);
    uint32_t error = 0;
    if (file_->Append(line + "\n", error)) {
        std::string why;
        const bool copied = copy_ == nullptr || copy_->Take(line, why);
        // An empty line tells the caller there is nothing to add by hand. This holds even when the
        // copy failed, because the file already has the record and a second line would duplicate
        // it.
        line.clear();
        if (!copied) {
            message = "The record of " + record.port + " is in the report file " + path_ +
                      ", but it cannot reach the broker: " + why;
        }
        return copied;
    }
    message = "The record of " + record.port + " did not go whole into the report file " + path_ +
              ": " +
              (error != 0 ? SystemErrorMessage(error)
                          : "the system took only part of it, and that part was taken out again") +
              ".";
    return false;
}

int ExitCodeWithoutRecord(int code) {
    return code == EXIT_OK ? EXIT_FILE_ERROR : code;
}

}  // namespace zorvane
