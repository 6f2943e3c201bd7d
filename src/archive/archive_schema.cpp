#include "archive/archive_schema.h"

#include <iterator>

namespace zorvane {

namespace {

// Any number, the same in every archive: the key of the advisory lock that migrations hold.
constexpr const char* MIGRATION_LOCK = "7241900417";

struct Migration {
    const char* what;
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
};

}  // namespace

int ArchiveSchemaVersion() {
    return static_cast<int>(std::size(MIGRATIONS));
}

namespace {

// The version the database's schema is at, 0 for none; -1 with why when it cannot be read.
int SchemaVersion(PgConnection& connection, std::string& why) {
    const PgResult exists =
        connection.Exec("SELECT to_regclass('zorvane_schema_migrations') IS NOT NULL", {}, why);
    if (!exists) {
        return -1;
    }
    if (PgText(exists.get(), 0, 0) != "t") {
        return 0;
    }
    const PgResult result =
        connection.Exec("SELECT coalesce(max(version), 0) FROM zorvane_schema_migrations", {}, why);
    return result ? std::stoi(PgText(result.get(), 0, 0)) : -1;
}

}  // namespace

bool EnsureArchiveSchema(PgConnection& connection, std::string& error) {
    auto fail = [&](const std::string& why) {
        connection.Rollback();
        error = "cannot make the archive's tables: " + why;
        return false;
    };
    auto newer = [&](int version) {
        error = "the archive's tables are of version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(ArchiveSchemaVersion()) +
                ": use a newer zorvane-cli";
        return false;
    };
    // A schema that is up to date needs neither the lock nor the right to make tables: a plant's
    // database administrator may have made them and given the archive only rows to write.
    std::string why;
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
    if (version > ArchiveSchemaVersion()) {
        connection.Rollback();
        return newer(version);
    }
    for (int next = version + 1; next <= ArchiveSchemaVersion(); ++next) {
        const Migration& migration = MIGRATIONS[next - 1];
        if (!connection.Command(migration.sql, why) ||
            !connection.Exec("INSERT INTO zorvane_schema_migrations (version, what) VALUES "
                             "($1::integer, $2)",
                             {std::to_string(next), migration.what}, why)) {
            return fail(why);
        }
    }
    if (!connection.Command("COMMIT", why)) {
        return fail(why);
    }
    return true;
}

}  // namespace zorvane
