/*
 * Takes the place of the archive query on Windows: it fails with a reason and leaves visitor and
 * summary untouched.
 */
#include "cli/records_database.h"

namespace zorvane::cli {

bool QueryRecordsDatabase(const RecordsDatabaseQuery&, RecordVisitor&, ArchiveSummary&,
                          std::string& error) {
    error = "this build has no archive database: records --db runs on Linux, the plant's server";
    return false;
}

}  // namespace zorvane::cli
