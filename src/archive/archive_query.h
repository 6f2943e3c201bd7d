#pragma once
// What `records --db` asks the archive: the matching records' lines in the order they were
// stored, and the yield summary, counted by SQL with RecordSummary's meaning (a unit is its
// label, a record without one a unit of its own, a unit's first write its earliest, of equal
// times the one stored first).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_summary.h"
#include "archive/pg_connection.h"

namespace zorvane {

class ArchiveQuery {
  public:
    // Connects; null with why. It makes no tables: a database without the archive's is said to
    // have none when asked.
    static std::unique_ptr<ArchiveQuery> Open(const std::string& conninfo, std::string& error);

    // Hands each matching record's line to each, in the order stored, without holding them all.
    bool Lines(const ArchiveFilter& filter, const std::function<void(std::string_view)>& each,
               std::string& error);

    bool Summary(const ArchiveFilter& filter, bool byStation, ArchiveSummary& summary,
                 std::string& error);

  private:
    explicit ArchiveQuery(std::unique_ptr<PgConnection> connection)
        : connection_(std::move(connection)) {}
    bool HasArchive(std::string& error);

    std::unique_ptr<PgConnection> connection_;
};

}  // namespace zorvane
