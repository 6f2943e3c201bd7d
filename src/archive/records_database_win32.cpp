#include "archive/records_database.h"

namespace zorvane {

// The query says that this build has none.
bool CheckRecordsDatabase(const std::string&, std::string&) {
    return true;
}

bool QueryRecordsDatabase(const RecordsDatabaseQuery&, RecordVisitor&, ArchiveSummary&,
                          std::string& error) {
    error = "this build has no archive database: records --db runs on Linux, the plant's server";
    return false;
}

}  // namespace zorvane
