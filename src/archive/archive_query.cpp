// The questions of `records --db` in SQL, every value a parameter.
#include "archive/archive_query.h"

#include <cctype>

namespace zorvane {

namespace {

// The filter's conditions on the records table under an alias; the values are numbered once, so
// the same conditions can be asked again of a subquery's alias.
class Conditions {
  public:
    explicit Conditions(const ArchiveFilter& filter) {
        const RecordFilter& f = filter.records;
        auto add = [&](const std::string& value, std::string condition) {
            values.push_back(value);
            parts_.push_back(std::move(condition) + "$" + std::to_string(values.size()));
        };
        const std::string epoch = "'epoch'::timestamptz + interval '1 millisecond' * ";
        if (f.unit) {
            add(*f.unit, "@unit = ");
        }
        if (f.sha256) {
            // As the records file is read: the digest in either case.
            values.push_back(*f.sha256);
            parts_.push_back("lower(@sha256) = lower($" + std::to_string(values.size()) + ")");
        }
        if (f.bay) {
            add(*f.bay, "@bay = ");
        }
        if (f.since) {
            values.push_back(std::to_string(*f.since));
            parts_.push_back("@time >= " + epoch + "$" + std::to_string(values.size()) +
                             "::bigint");
        }
        if (f.until) {
            values.push_back(std::to_string(*f.until));
            parts_.push_back("@time < " + epoch + "$" + std::to_string(values.size()) + "::bigint");
        }
        if (f.failed) {
            parts_.push_back("@exit_code <> 0");
        }
        if (f.release) {
            add(*f.release, "@release_name = ");
        }
        if (f.value) {
            // As the index has it: the values' object contains this one field and value.
            values.push_back(f.value->first);
            values.push_back(f.value->second);
            const std::string n = std::to_string(values.size());
            const std::string m = std::to_string(values.size() - 1);
            parts_.push_back("@record ? 'values' AND @record -> 'values' @> jsonb_build_object($" +
                             m + "::text, $" + n + "::text)");
        }
        if (filter.station) {
            add(*filter.station, "@station = ");
        }
    }

    // "TRUE AND a.unit = $1 AND ...".
    std::string On(const std::string& alias) const {
        std::string text = "TRUE";
        for (const std::string& part : parts_) {
            text += " AND ";
            // @name is a column of the alias; an operator's @ (@>) stays.
            for (size_t i = 0; i < part.size(); ++i) {
                const bool column = part[i] == '@' && i + 1 < part.size() &&
                                    std::islower(static_cast<unsigned char>(part[i + 1]));
                text += column ? alias + "." : std::string(1, part[i]);
            }
        }
        return text;
    }

    std::vector<PgValue> values;

  private:
    std::vector<std::string> parts_;  // each with @ where the alias goes
};

// One table of the summary, grouped by key (an expression of alias r or x).
struct Grouping {
    const char* name;  // in the kept counts
    std::string (*key)(const std::string& alias);
    bool named;  // an image's row: the name in its latest record
};

std::string ImageKey(const std::string& a) {
    return "coalesce(" + a + ".sha256, '')";
}
std::string BayKey(const std::string& a) {
    return a + ".bay";
}
std::string StationKey(const std::string& a) {
    return a + ".station";
}
std::string AllKey(const std::string&) {
    return "''::text";
}

// One table's rows from r, the records the filter lets through: grouped by key and unit (the
// records without a unit in a group of their own, each of them a unit), then by key. A unit's
// first write in a row is the earlier of its first passed and first failed writes there; when
// both came at the same millisecond, the one stored first (rare: asked only then).
std::string TableSql(const Conditions& where, const Grouping& grouping, size_t number) {
    const std::string r = grouping.key("r"), x = grouping.key("x");
    std::string name = "''::text";
    if (grouping.named) {
        name = "(SELECT x.image FROM zorvane_records x WHERE " + where.On("x") + " AND " + x +
               " = g.key AND x.time = g.last_time ORDER BY x.received DESC LIMIT 1)";
    }
    const std::string firstPassed =
        "CASE WHEN f.failed_at IS NULL THEN TRUE WHEN f.passed_at IS NULL THEN FALSE "
        "WHEN f.passed_at <> f.failed_at THEN f.passed_at < f.failed_at "
        "ELSE (SELECT x.exit_code = 0 FROM zorvane_records x WHERE " +
        where.On("x") + " AND " + x +
        " = f.key AND x.unit = f.unit AND x.time = f.passed_at ORDER BY x.received LIMIT 1) END";
    return "SELECT " + std::to_string(number) + " AS grouping, g.key, " + name +
           " AS name, g.written, g.passed, g.units, g.first_pass, g.first_seen FROM ("
           "SELECT f.key, min(f.first_seen) AS first_seen, max(f.last_time) AS last_time, "
           "sum(f.written) AS written, sum(f.passed) AS passed, "
           "count(*) FILTER (WHERE f.unit IS NOT NULL) + "
           "coalesce(sum(f.written) FILTER (WHERE f.unit IS NULL), 0) AS units, "
           "count(*) FILTER (WHERE f.unit IS NOT NULL AND " +
           firstPassed +
           ") + coalesce(sum(f.passed) FILTER (WHERE f.unit IS NULL), 0) AS first_pass "
           "FROM (SELECT " +
           r +
           " AS key, r.unit, count(*) AS written, count(*) FILTER (WHERE r.exit_code = 0) AS "
           "passed, min(r.received) AS first_seen, max(r.time) AS last_time, "
           "min(r.time) FILTER (WHERE r.exit_code = 0) AS passed_at, "
           "min(r.time) FILTER (WHERE r.exit_code <> 0) AS failed_at "
           "FROM r GROUP BY 1, 2) f GROUP BY f.key) g";
}

// Every table in one statement: the records the filter lets through are read once.
std::string SummarySql(const Conditions& where, const std::vector<Grouping>& groupings) {
    std::string sql =
        "WITH r AS MATERIALIZED (SELECT r.received, r.time, r.sha256, r.image, "
        "r.bay, r.station, r.unit, r.exit_code FROM zorvane_records r WHERE " +
        where.On("r") + ") ";
    for (size_t i = 0; i < groupings.size(); ++i) {
        sql += (i == 0 ? "" : " UNION ALL ") + TableSql(where, groupings[i], i);
    }
    return sql + " ORDER BY 1, 8";
}

size_t Count(const PGresult* result, int row, int column) {
    return std::stoull(PgText(result, row, column));
}

}  // namespace

std::unique_ptr<ArchiveQuery> ArchiveQuery::Open(const std::string& conninfo, std::string& error) {
    auto connection = PgConnection::Open(conninfo, error);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<ArchiveQuery>(new ArchiveQuery(std::move(connection)));
}

bool ArchiveQuery::HasArchive(std::string& error) {
    const PgResult found =
        connection_->Exec("SELECT to_regclass('zorvane_records') IS NOT NULL", {}, error);
    if (found && PgText(found.get(), 0, 0) != "t") {
        error =
            "the database holds no archive (no table zorvane_records): an archive that "
            "stores into it makes it";
        return false;
    }
    return found != nullptr;
}

bool ArchiveQuery::Lines(const ArchiveFilter& filter,
                         const std::function<void(std::string_view)>& each, std::string& error) {
    if (!HasArchive(error)) {
        return false;
    }
    const Conditions where(filter);
    return connection_->Stream(
        "SELECT r.line FROM zorvane_records r WHERE " + where.On("r") + " ORDER BY r.received",
        where.values,
        [&](const PGresult* row) {
            each({PQgetvalue(row, 0, 0), static_cast<size_t>(PQgetlength(row, 0, 0))});
        },
        error);
}

bool ArchiveQuery::Summary(const ArchiveFilter& filter, bool byStation, ArchiveSummary& summary,
                           std::string& error) {
    if (!HasArchive(error)) {
        return false;
    }
    const Conditions where(filter);
    // One snapshot for every table, while an archive goes on storing; memory enough to count a
    // million units without spilling to disk.
    if (!connection_->Command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; "
                              "SET LOCAL work_mem = '256MB'; SET LOCAL jit = off",
                              error)) {
        return false;
    }
    // Every record: the counts kept as they were stored (by an archive of this version or
    // later); else counted now.
    const PgResult kept =
        connection_->Exec("SELECT to_regclass('zorvane_yield') IS NOT NULL", {}, error);
    if (!kept) {
        connection_->Rollback();
        return false;
    }
    const bool everything =
        where.values.empty() && !filter.records.failed && PgText(kept.get(), 0, 0) == "t";
    summary = ArchiveSummary{};
    std::vector<Grouping> groupings = {{"image", ImageKey, true}, {"bay", BayKey, false}};
    std::vector<std::vector<YieldRow>*> tables = {&summary.images, &summary.bays};
    if (byStation) {
        groupings.push_back({"station", StationKey, false});
        tables.push_back(&summary.stations);
    }
    std::vector<YieldRow> all;
    groupings.push_back({"all", AllKey, false});
    tables.push_back(&all);
    // The rows of each table, in the order of groupings.
    auto read = [&](const PgResult& result, size_t table, int column) {
        if (!result) {
            return false;
        }
        for (int i = 0; i < PQntuples(result.get()); ++i) {
            const size_t into = column == 0 ? table : std::stoul(PgText(result.get(), i, 0));
            YieldRow& row = tables.at(into)->emplace_back();
            row.key = PgText(result.get(), i, column);
            row.name = PgText(result.get(), i, column + 1);
            row.written = Count(result.get(), i, column + 2);
            row.passed = Count(result.get(), i, column + 3);
            row.failed = row.written - row.passed;
            row.units = Count(result.get(), i, column + 4);
            row.firstPass = Count(result.get(), i, column + 5);
        }
        return true;
    };
    bool done = true;
    if (everything) {
        for (size_t t = 0; done && t < groupings.size(); ++t) {
            done = read(connection_->Exec("SELECT key, coalesce(name, ''), written, passed, "
                                          "units, first_pass FROM zorvane_yield WHERE "
                                          "grouping = $1 ORDER BY first_received",
                                          {groupings[t].name}, error),
                        t, 0);
        }
    } else {
        done = read(connection_->Exec(SummarySql(where, groupings), where.values, error), 0, 1);
    }
    connection_->Rollback();
    summary.all = all.empty() ? YieldRow{} : all.front();
    summary.all.key.clear();
    return done;
}

}  // namespace zorvane
