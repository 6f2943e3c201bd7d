#pragma once
// `records --db`: the archive's records or summary, for the records command to print as it prints
// a file's. The archive is Linux's (libpq); the Windows build says it has none.

#include <string>

#include "archive/archive_summary.h"
#include "records/record_query.h"

namespace zorvane {

struct RecordsDatabaseQuery {
    std::string conninfo;
    ArchiveFilter filter;
    bool summary = false;
    bool byStation = false;
};

// False with why (a usage error) when --db's connection string cannot be read or holds a password:
// every user of the machine can read a command line. Nothing connects.
bool CheckRecordsDatabase(const std::string& conninfo, std::string& error);

// Hands lines each matching record (in the order stored), or fills summary; false with why.
bool QueryRecordsDatabase(const RecordsDatabaseQuery& query, RecordVisitor& lines,
                          ArchiveSummary& summary, std::string& error);

}  // namespace zorvane
