/*
 * Brings a PostgreSQL database's tables up to the state the rest of the archive relies on, by
 * running a fixed list of SQL scripts in order and recording each one in the table
 * zorvane_schema_migrations. The highest number recorded there is the database's version, and the
 * length of the list is the program's. EnsureArchiveSchema compares the two: equal means nothing
 * to do, a higher database version is refused, and a lower one gets the scripts it lacks. Those
 * run in one transaction under an advisory lock, and the version is read again once the lock is
 * held, since the first reading may be out of date by then.
 */
#include "archive/archive_schema.h"

#include <iterator>

namespace zorvane {

namespace {

// Any number, the same in every archive: the key of the advisory lock that migrations hold.
constexpr const char* MIGRATION_LOCK = "7241900417";

// One step of the schema. Its version is not stored here but follows from its place in MIGRATIONS,
// counted from 1, so inserting, removing or reordering entries would give a different meaning to
// numbers that databases have already recorded.
struct Migration {
    // Goes into the what column next to the version, as a note for people reading the table;
    // nothing here reads it back or compares it.
    const char* what;
    // May hold several statements. They run inside the transaction that EnsureArchiveSchema opens,
    // so a script must not begin or commit one itself, nor use what PostgreSQL refuses within a
    // transaction block, such as CREATE INDEX CONCURRENTLY.
    const char* sql;
};

// In order; never edit one that has shipped: add the next.
const Migration MIGRATIONS[] = {
    {"records, conflicts and rejected messages",
     R"sql(
CREATE TABLE zorvane_records (
    id text PRIMARY KEY,
    received bigserial NOT NULL UNIQUE,
    time timestamptz NOT NULL,
    station text NOT NULL,
    host text,
    bay text NOT NULL,
    port text NOT NULL,
    unit text,
    image text NOT NULL,
    kind text,
    sha256 text,
    status text NOT NULL,
    exit_code bigint NOT NULL,
    seconds double precision NOT NULL,
    device_serial text,
    release_name text,
    release_sequence numeric(20, 0),
    record jsonb NOT NULL,
    line text NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX zorvane_records_unit ON zorvane_records (unit, time);
CREATE INDEX zorvane_records_time ON zorvane_records (time);
CREATE INDEX zorvane_records_sha256 ON zorvane_records (lower(sha256), time);
CREATE INDEX zorvane_records_release ON zorvane_records (release_name, time)
    WHERE release_name IS NOT NULL;
CREATE INDEX zorvane_records_bay ON zorvane_records (bay, time);
CREATE INDEX zorvane_records_station ON zorvane_records (station, time);
CREATE TABLE zorvane_conflicts (
    received bigserial PRIMARY KEY,
    id text NOT NULL,
    station text NOT NULL,
    record jsonb NOT NULL,
    line text NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX zorvane_conflicts_id ON zorvane_conflicts (id);
CREATE TABLE zorvane_rejected (
    received bigserial PRIMARY KEY,
    station text NOT NULL,
    payload bytea NOT NULL,
    reason text NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now()
);
)sql"},
    {"the yield summary of every record, counted as records are stored",
     R"sql(
-- Per table of the summary (grouping: image, bay, station, all) and row (key): the counts of
-- records, and each unit's first write there (the earliest, of equal times the one stored
-- first), kept up to date by zorvane_count_yield in the transaction that stores the records.
CREATE TABLE zorvane_yield (
    grouping text NOT NULL,
    key text NOT NULL,
    first_received bigint NOT NULL,
    name text,
    name_time timestamptz,
    name_received bigint,
    written bigint NOT NULL,
    passed bigint NOT NULL,
    units bigint NOT NULL,
    first_pass bigint NOT NULL,
    PRIMARY KEY (grouping, key)
);
CREATE TABLE zorvane_unit_firsts (
    grouping text NOT NULL,
    key text NOT NULL,
    unit text NOT NULL,
    time timestamptz NOT NULL,
    received bigint NOT NULL,
    passed boolean NOT NULL,
    PRIMARY KEY (grouping, key, unit)
);
-- Counts the records of these insertion numbers, stored now, into the summary. Archives
-- storing at once count one after the other (the advisory lock, held to their commit).
CREATE FUNCTION zorvane_count_yield(stored bigint[]) RETURNS void LANGUAGE sql AS $f$
SELECT pg_advisory_xact_lock(7241900418);
WITH n AS (SELECT * FROM zorvane_records WHERE received = ANY(stored)),
g AS (SELECT 'image' AS grouping, coalesce(sha256, '') AS key, unit, time, received,
             exit_code = 0 AS passed, image FROM n
      UNION ALL SELECT 'bay', bay, unit, time, received, exit_code = 0, NULL FROM n
      UNION ALL SELECT 'station', station, unit, time, received, exit_code = 0, NULL FROM n
      UNION ALL SELECT 'all', '', unit, time, received, exit_code = 0, NULL FROM n),
c AS (SELECT grouping, key, min(received) AS first_received, count(*) AS written,
             count(*) FILTER (WHERE passed) AS passed,
             count(*) FILTER (WHERE unit IS NULL) AS lone,
             count(*) FILTER (WHERE unit IS NULL AND passed) AS lone_passed
      FROM g GROUP BY 1, 2),
l AS (SELECT DISTINCT ON (grouping, key) grouping, key, image, time, received FROM g
      ORDER BY grouping, key, time DESC, received DESC)
INSERT INTO zorvane_yield AS y
SELECT c.grouping, c.key, c.first_received, l.image, l.time, l.received, c.written, c.passed,
       c.lone, c.lone_passed
FROM c JOIN l USING (grouping, key)
ON CONFLICT (grouping, key) DO UPDATE SET
    first_received = least(y.first_received, EXCLUDED.first_received),
    name = CASE WHEN (EXCLUDED.name_time, EXCLUDED.name_received) >= (y.name_time, y.name_received)
                THEN EXCLUDED.name ELSE y.name END,
    name_received = CASE WHEN (EXCLUDED.name_time, EXCLUDED.name_received) >=
                              (y.name_time, y.name_received)
                         THEN EXCLUDED.name_received ELSE y.name_received END,
    name_time = greatest(y.name_time, EXCLUDED.name_time),
    written = y.written + EXCLUDED.written,
    passed = y.passed + EXCLUDED.passed,
    units = y.units + EXCLUDED.units,
    first_pass = y.first_pass + EXCLUDED.first_pass;
WITH n AS (SELECT * FROM zorvane_records WHERE received = ANY(stored) AND unit IS NOT NULL),
g AS (SELECT 'image' AS grouping, coalesce(sha256, '') AS key, unit, time, received,
             exit_code = 0 AS passed FROM n
      UNION ALL SELECT 'bay', bay, unit, time, received, exit_code = 0 FROM n
      UNION ALL SELECT 'station', station, unit, time, received, exit_code = 0 FROM n
      UNION ALL SELECT 'all', '', unit, time, received, exit_code = 0 FROM n),
f AS (SELECT DISTINCT ON (grouping, key, unit) grouping, key, unit, time, received, passed
      FROM g ORDER BY grouping, key, unit, time, received),
old AS (SELECT u.grouping, u.key, u.unit, u.passed FROM zorvane_unit_firsts u
        JOIN f USING (grouping, key, unit)),
up AS (INSERT INTO zorvane_unit_firsts AS u SELECT * FROM f
       ON CONFLICT (grouping, key, unit) DO UPDATE
       SET time = EXCLUDED.time, received = EXCLUDED.received, passed = EXCLUDED.passed
       WHERE (EXCLUDED.time, EXCLUDED.received) < (u.time, u.received)
       RETURNING u.grouping, u.key, u.unit, u.passed),
d AS (SELECT up.grouping, up.key, count(*) FILTER (WHERE old.unit IS NULL) AS units,
             sum(up.passed::int - coalesce(old.passed::int, 0)) AS first_pass
      FROM up LEFT JOIN old USING (grouping, key, unit) GROUP BY 1, 2)
UPDATE zorvane_yield y SET units = y.units + d.units, first_pass = y.first_pass + d.first_pass
FROM d WHERE y.grouping = d.grouping AND y.key = d.key;
$f$;
-- The records kept before.
SELECT zorvane_count_yield(ARRAY(SELECT received FROM zorvane_records));
)sql"},
    {"the units' values, found by any of them",
     R"sql(
-- records --db --value NAME=VALUE: a containment test on the record's "values" object.
CREATE INDEX zorvane_records_values ON zorvane_records
    USING gin ((record -> 'values') jsonb_path_ops) WHERE record ? 'values';
-- A value that reached two units: the record that came later, the field and value, and the
-- record that had it before; both records are kept.
CREATE TABLE zorvane_value_conflicts (
    received bigserial PRIMARY KEY,
    id text NOT NULL,
    name text NOT NULL,
    value text NOT NULL,
    other text NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX zorvane_value_conflicts_id ON zorvane_value_conflicts (id);
)sql"},
};

}  // namespace

// The version is the number of entries, so appending a migration raises it without another edit:
// with the three above it is 3.
int ArchiveSchemaVersion() {
    return static_cast<int>(std::size(MIGRATIONS));
}

namespace {

// The version the database's schema is at, 0 for none; -1 with why when it cannot be read.
int SchemaVersion(PgConnection& connection, std::string& why) {
    // to_regclass gives NULL for a table that does not exist, where selecting from it would be an
    // error. A database that never had an archive is thus told apart from a query that failed.
    const PgResult exists =
        connection.Exec("SELECT to_regclass('zorvane_schema_migrations') IS NOT NULL", {}, why);
    if (!exists) {
        return -1;
    }
    // The boolean arrives as PostgreSQL's text form, "t" or "f".
    if (PgText(exists.get(), 0, 0) != "t") {
        return 0;
    }
    // max over no rows is NULL, which coalesce turns into 0. That is what a new database gives on
    // the second reading, when the table has just been made and is still empty.
    const PgResult result =
        connection.Exec("SELECT coalesce(max(version), 0) FROM zorvane_schema_migrations", {}, why);
    return result ? std::stoi(PgText(result.get(), 0, 0)) : -1;
}

}  // namespace

bool EnsureArchiveSchema(PgConnection& connection, std::string& error) {
    // Ends a failed attempt. It is also used before BEGIN has run, when there is no transaction to
    // undo. The reason is passed in as text, already taken from the call that failed.
    auto fail = [&](const std::string& why) {
        connection.Rollback();
        error = "cannot make the archive's tables: " + why;
        return false;
    };
    // Only words the refusal and leaves any transaction alone, so a caller that has one open must
    // roll back first.
    auto newer = [&](int version) {
        error = "the archive's tables are of version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(ArchiveSchemaVersion()) +
                ": use a newer zorvane-cli";
        return false;
    };
    // A schema that is up to date needs neither the lock nor the right to make tables: a plant's
    // database administrator may have made them and given the archive only rows to write.
    std::string why;
    // Read without the lock, so another archive may be migrating meanwhile. The result serves to
    // return early, never to choose which migrations to run.
    int version = SchemaVersion(connection, why);
    if (version < 0) {
        return fail(why);
    }
    if (version == ArchiveSchemaVersion()) {
        return true;
    }
    if (version > ArchiveSchemaVersion()) {
        return newer(version);
    }
    // The order matters. pg_advisory_xact_lock holds until its transaction ends, so without BEGIN
    // first it would be released as soon as its own statement finished. The table is made after
    // the lock is taken, because two sessions running CREATE TABLE IF NOT EXISTS at once can still
    // collide.
    if (!connection.Command("BEGIN", why) ||
        !connection.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {MIGRATION_LOCK}, why) ||
        !connection.Command("CREATE TABLE IF NOT EXISTS zorvane_schema_migrations ("
                            "version integer PRIMARY KEY, what text NOT NULL, "
                            "applied_at timestamptz NOT NULL DEFAULT now())",
                            why)) {
        return fail(why);
    }
    // Another archive may have moved it on while this one waited for the lock.
    version = SchemaVersion(connection, why);
    if (version < 0) {
        return fail(why);
    }
    // Possible even though the first reading was lower: the archive that held the lock may have
    // been a newer program.
    if (version > ArchiveSchemaVersion()) {
        connection.Rollback();
        return newer(version);
    }
    // Versions count from 1 and the array from 0. A database at version 1 gets next = 2 and 3,
    // which are MIGRATIONS[1] and MIGRATIONS[2]. If another archive did the work during the wait,
    // the loop runs zero times and only the COMMIT below is left.
    for (int next = version + 1; next <= ArchiveSchemaVersion(); ++next) {
        const Migration& migration = MIGRATIONS[next - 1];
        // The script and its row share the transaction, so a version is recorded only if its
        // tables were made.
        if (!connection.Command(migration.sql, why) ||
            !connection.Exec("INSERT INTO zorvane_schema_migrations (version, what) VALUES "
                             "($1::integer, $2)",
                             {std::to_string(next), migration.what}, why)) {
            return fail(why);
        }
    }
    // Makes all the pending migrations visible together and releases the lock. A failure at any
    // earlier point undoes them all: if the third fails on a new database, the first two are gone
    // too and the version is still 0.
    if (!connection.Command("COMMIT", why)) {
        return fail(why);
    }
    return true;
}

}  // namespace zorvane
