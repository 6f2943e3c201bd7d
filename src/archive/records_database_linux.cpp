#include "archive/archive_query.h"
#include "archive/pg_conninfo.h"
#include "archive/records_database.h"

namespace zorvane {

bool CheckRecordsDatabase(const std::string& conninfo, std::string& error) {
    return CheckConnInfo(conninfo, error);
}

bool QueryRecordsDatabase(const RecordsDatabaseQuery& query, RecordVisitor& lines,
                          ArchiveSummary& summary, std::string& error) {
    const auto archive = ArchiveQuery::Open(query.conninfo, error);
    if (!archive) {
        return false;
    }
    if (query.summary) {
        return archive->Summary(query.filter, query.byStation, summary, error);
    }
    // Each line as a file's is read, so the table and --json are printed by the same code.
    RecordView view;
    size_t number = 0;
    return archive->Lines(
        query.filter,
        [&](std::string_view line) {
            ++number;
            if (ParseRecord(line, view) == LineFault::None) {
                lines.Matched(view);
            } else {
                lines.Skipped(number, "not a record");
            }
        },
        error);
}

}  // namespace zorvane
