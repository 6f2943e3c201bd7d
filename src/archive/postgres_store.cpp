// The archive's store in PostgreSQL: each batch in one transaction, its records inserted with one
// multi-row statement (ON CONFLICT on the id), those already there compared with what came. A
// batch the database refuses for what a message holds is stored again message by message, each
// under a savepoint, and the refused ones kept apart: one message never holds back the rest.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <unordered_set>

#include "archive/archive_row.h"
#include "archive/archive_schema.h"
#include "text/code_point.h"
#include "text/shown_text.h"
#include "archive/pg_connection.h"
#include "archive/record_store.h"

namespace zorvane {

namespace {

// Rows per INSERT statement: 18 values each, well below the protocol's 65,535 parameters.
constexpr size_t ROWS_PER_INSERT = 500;

// The order is a contract with Insert: its placeholders 1 to 18 and the values it appends follow
// these columns one for one. A column added here needs its place in both, and the 18 in Insert's
// reserve.
constexpr const char* RECORD_COLUMNS =
    "INSERT INTO zorvane_records (id, time, station, host, bay, port, unit, image, kind, sha256, "
    "status, exit_code, seconds, device_serial, release_name, release_sequence, record, line) "
    "VALUES ";

// 17 significant digits bring any double back exactly when the text is parsed again: 0.1 goes out
// as 0.10000000000000001.
std::string Seconds(double seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", seconds);
    return text;
}

// Whether the database refused a statement for the data it was given (SQLSTATE classes 22, data
// exception; 23, integrity; 54, a program limit such as an index row's size), which the same
// message meets again at every attempt; not for its own state (connection, disk full, shutdown,
// rights), which passes.
bool RefusedForContent(const std::string& state) {
    const std::string kind = state.substr(0, 2);
    return kind == "22" || kind == "23" || kind == "54";
}

class PostgresStore final : public RecordStore {
  public:
    PostgresStore(std::string conninfo, std::unique_ptr<PgConnection> connection)
        : conninfo_(std::move(conninfo)), connection_(std::move(connection)) {}

    bool Store(const std::vector<ArchiveMessage>& batch, std::vector<StoreOutcome>& outcomes,
               std::string& error) override {
        if ((!connection_ || !connection_->Usable()) && !Reconnect(error)) {
            outcomes.assign(batch.size(), StoreOutcome{});
            return false;
        }
        bool content = false;
        if (Attempt(batch, false, outcomes, content, error)) {
            return true;
        }
        // Refused for what a message holds: each on its own, in one transaction still.
        return content && Attempt(batch, true, outcomes, content, error);
    }

  private:
    bool Reconnect(std::string& error) {
        // The old connection closes before the new one opens. The new one becomes connection_ only
        // once its schema is ensured, so a failure on the way leaves null rather than a
        // half-prepared connection.
        connection_.reset();
        auto connection = PgConnection::Open(conninfo_, error);
        if (!connection || !EnsureArchiveSchema(*connection, error)) {
            return false;
        }
        connection_ = std::move(connection);
        return true;
    }

    // One transaction over the batch, whole or message by message. False with why when it did
    // not commit; content says whether the database refused it for a message's data.
    bool Attempt(const std::vector<ArchiveMessage>& batch, bool each,
                 std::vector<StoreOutcome>& outcomes, bool& content, std::string& error) {
        outcomes.assign(batch.size(), StoreOutcome{});
        content = false;
        std::string why;
        // Read committed whatever the database's default: the summary's counts read what other
        // archives committed before them (zorvane_count_yield).
        const bool stored = connection_->Command("BEGIN ISOLATION LEVEL READ COMMITTED", why) &&
                            (each ? StoreEach(batch, outcomes, why)
                                  : StoreIn(batch, 0, batch.size(), outcomes, why)) &&
                            connection_->Command("COMMIT", why);
        if (stored) {
            error.clear();
            return true;
        }
        content = RefusedForContent(connection_->FailedState());
        connection_->Rollback();
        error = why;
        return false;
    }

    // Each message under its own savepoint: one the database refuses for its data is rolled
    // back to it and kept apart with the database's words; any other failure fails the batch.
    bool StoreEach(const std::vector<ArchiveMessage>& batch, std::vector<StoreOutcome>& outcomes,
                   std::string& error) {
        for (size_t i = 0; i < batch.size(); ++i) {
            if (!connection_->Command("SAVEPOINT zorvane_message", error)) {
                return false;
            }
            std::string why;
            if (!StoreIn(batch, i, i + 1, outcomes, why)) {
                const std::string state = connection_->FailedState();
                if (!RefusedForContent(state) ||
                    !connection_->Command("ROLLBACK TO SAVEPOINT zorvane_message", error)) {
                    error = why;
                    return false;
                }
                outcomes[i] =
                    StoreOutcome{StoredAs::Rejected,
                                 {},
                                 "the database refused it: " + why + " (SQLSTATE " + state + ")",
                                 {}};
                if (!Reject(batch[i], outcomes[i].why, error)) {
                    return false;
                }
            }
            if (!connection_->Command("RELEASE SAVEPOINT zorvane_message", error)) {
                return false;
            }
        }
        return true;
    }

    // The messages from to to of batch, their outcomes set.
    bool StoreIn(const std::vector<ArchiveMessage>& batch, size_t from, size_t to,
                 std::vector<StoreOutcome>& outcomes, std::string& error) {
        std::vector<ArchiveRow> rows;
        std::vector<size_t> rowOf(batch.size(), SIZE_MAX);
        std::vector<size_t> rejected;
        for (size_t i = from; i < to; ++i) {
            ArchiveRow row;
            std::string why;
            if (CheckArchiveStation(batch[i].station, why) &&
                ReadArchiveRow(batch[i].payload, row, why)) {
                outcomes[i].id = row.id;
                rowOf[i] = rows.size();
                rows.push_back(std::move(row));
            } else {
                outcomes[i].as = StoredAs::Rejected;
                outcomes[i].why = why;
                rejected.push_back(i);
            }
        }
        std::unordered_set<std::string> added;
        std::string stored;  // the new rows' insertion numbers, as an SQL array: {1,2,3}
        for (size_t first = 0; first < rows.size(); first += ROWS_PER_INSERT) {
            if (!Insert(batch, rows, rowOf, first, std::min(rows.size(), first + ROWS_PER_INSERT),
                        added, stored, error)) {
                return false;
            }
        }
        // The yield summary counts them in the same transaction.
        if (!stored.empty() && !connection_->Exec("SELECT zorvane_count_yield($1::bigint[])",
                                                  {"{" + stored + "}"}, error)) {
            return false;
        }
        if (!stored.empty() && !ValueConflicts(outcomes, from, to, stored, error)) {
            return false;
        }
        // The first message of each id inserted is new; any other came before (in this batch
        // or an earlier one) and is compared with the record kept.
        std::vector<size_t> others;
        for (size_t i = from; i < to; ++i) {
            if (rowOf[i] != SIZE_MAX && added.erase(outcomes[i].id) == 0) {
                others.push_back(i);
            }
        }
        if (!Compare(batch, rows, rowOf, others, outcomes, error)) {
            return false;
        }
        for (const size_t i : rejected) {
            if (!Reject(batch[i], outcomes[i].why, error)) {
                return false;
            }
        }
        return true;
    }

    bool Insert(const std::vector<ArchiveMessage>& batch, const std::vector<ArchiveRow>& rows,
                const std::vector<size_t>& rowOf, size_t from, size_t to,
                std::unordered_set<std::string>& added, std::string& stored, std::string& error) {
        std::vector<const ArchiveMessage*> messages(rows.size());
        for (size_t i = 0; i < batch.size(); ++i) {
            if (rowOf[i] != SIZE_MAX) {
                messages[rowOf[i]] = &batch[i];
            }
        }
        std::string sql = RECORD_COLUMNS;
        // The rows' texts by reference, only the numbers made here: a batch's lines are not
        // copied again on their way to libpq.
        std::deque<std::string> numbers;
        const auto number = [&](std::string text) {
            numbers.push_back(std::move(text));
            return PgParam{&numbers.back()};
        };
        const auto text = [](const std::optional<std::string>& value) {
            return PgParam{value ? &*value : nullptr};
        };
        std::vector<PgParam> values;
        values.reserve((to - from) * 17);
        for (size_t r = from; r < to; ++r) {
            const ArchiveRow& row = rows[r];
            const size_t n = values.size();
            auto p = [&](size_t k) { return "$" + std::to_string(n + k); };
            // The line once, as text for both columns: jsonb takes it from the text, and the
            // line column keeps it as the station wrote it.
            sql += (r == from ? "(" : ",(") + p(1) + ",'epoch'::timestamptz+" + p(2) +
                   "::bigint*interval '1 millisecond'," + p(3) + "," + p(4) + "," + p(5) + "," +
                   p(6) + "," + p(7) + "," + p(8) + "," + p(9) + "," + p(10) + "," + p(11) + "," +
                   p(12) + "::bigint," + p(13) + "::double precision," + p(14) + "," + p(15) + "," +
                   p(16) + "::numeric," + p(17) + "::text::jsonb," + p(17) + "::text)";
            values.insert(
                values.end(),
                {PgParam{&row.id}, number(std::to_string(row.time)), PgParam{&messages[r]->station},
                 text(row.host), PgParam{&row.bay}, PgParam{&row.port}, text(row.unit),
                 PgParam{&row.image}, text(row.kind), text(row.sha256), PgParam{&row.status},
                 number(std::to_string(row.exitCode)), number(Seconds(row.seconds)),
                 text(row.deviceSerial), text(row.releaseName), text(row.releaseSequence),
                 PgParam{&row.line}});
        }
        sql += " ON CONFLICT (id) DO NOTHING RETURNING id, received";
        const PgResult result = connection_->ExecParams(sql, values, error);
        if (!result) {
            return false;
        }
        for (int i = 0; i < PQntuples(result.get()); ++i) {
            added.insert(PgText(result.get(), i, 0));
            stored += (stored.empty() ? "" : ",") + PgText(result.get(), i, 1);
        }
        return true;
    }

    // The values of the new rows that an earlier record gave another unit (the same field and
    // value, across stations): kept in the value conflicts, and told with their record.
    bool ValueConflicts(std::vector<StoreOutcome>& outcomes, size_t from, size_t to,
                        const std::string& stored, std::string& error) {
        const PgResult found = connection_->Exec(
            "INSERT INTO zorvane_value_conflicts (id, name, value, other) "
            "SELECT n.id, v.key, v.value, o.id "
            "FROM zorvane_records n CROSS JOIN LATERAL jsonb_each_text(n.record -> 'values') v "
            "JOIN zorvane_records o ON o.record ? 'values' AND "
            "o.record -> 'values' @> jsonb_build_object(v.key, v.value) "
            "WHERE n.received = ANY($1::bigint[]) AND n.record ? 'values' "
            "AND jsonb_typeof(n.record -> 'values') = 'object' AND o.received < n.received "
            "AND o.unit IS DISTINCT FROM n.unit "
            "RETURNING id, name, value, other, "
            "(SELECT coalesce(unit, '(none)') FROM zorvane_records WHERE zorvane_records.id = "
            "other)",
            {"{" + stored + "}"}, error);
        if (!found) {
            return false;
        }
        for (int r = 0; r < PQntuples(found.get()); ++r) {
            const std::string id = PgText(found.get(), r, 0);
            for (size_t i = from; i < to; ++i) {
                if (outcomes[i].as == StoredAs::New && outcomes[i].id == id) {
                    outcomes[i].valueConflicts.push_back(
                        PgText(found.get(), r, 1) + " " + PgText(found.get(), r, 2) +
                        " went to unit " + PgText(found.get(), r, 4) + " before (record " +
                        PgText(found.get(), r, 3) + ")");
                    break;
                }
            }
        }
        return true;
    }

    // Again when the record kept under the id is the same JSON, else Conflict: then the message
    // is kept in the conflicts table.
    bool Compare(const std::vector<ArchiveMessage>& batch, const std::vector<ArchiveRow>& rows,
                 const std::vector<size_t>& rowOf, const std::vector<size_t>& others,
                 std::vector<StoreOutcome>& outcomes, std::string& error) {
        for (size_t from = 0; from < others.size(); from += ROWS_PER_INSERT) {
            const size_t to = std::min(others.size(), from + ROWS_PER_INSERT);
            std::string sql = "SELECT v.n, r.record = v.record::jsonb FROM (VALUES ";
            std::vector<PgValue> values;
            for (size_t k = from; k < to; ++k) {
                const ArchiveRow& row = rows[rowOf[others[k]]];
                const size_t n = values.size();
                sql += (k == from ? "($" : ",($") + std::to_string(n + 1) + "::bigint,$" +
                       std::to_string(n + 2) + ",$" + std::to_string(n + 3) + ")";
                values.insert(values.end(), {std::to_string(k), row.id, row.line});
            }
            sql += ") AS v(n, id, record) JOIN zorvane_records r ON r.id = v.id";
            const PgResult same = connection_->Exec(sql, values, error);
            if (!same) {
                return false;
            }
            for (int i = 0; i < PQntuples(same.get()); ++i) {
                const size_t k = std::stoul(PgText(same.get(), i, 0));
                outcomes[others[k]].as =
                    PgText(same.get(), i, 1) == "t" ? StoredAs::Again : StoredAs::Conflict;
            }
        }
        for (const size_t i : others) {
            if (outcomes[i].as != StoredAs::Conflict) {
                continue;
            }
            const std::string& line = rows[rowOf[i]].line;
            if (!connection_->Exec("INSERT INTO zorvane_conflicts (id, station, record, line) "
                                   "VALUES ($1, $2, $3::text::jsonb, $3::text)",
                                   {outcomes[i].id, batch[i].station, line}, error)) {
                return false;
            }
        }
        return true;
    }

    // The payload as the bytes that came (it may not be UTF-8, or may hold a NUL); the station
    // as its text shows it, when the topic itself cannot be kept as text.
    bool Reject(const ArchiveMessage& message, const std::string& why, std::string& error) {
        const std::string station =
            IsUtf8(message.station) && message.station.find('\0') == std::string::npos
                ? message.station
                : ShownText(message.station);
        return static_cast<bool>(connection_->ExecParams(
            "INSERT INTO zorvane_rejected (station, payload, reason) "
            "VALUES ($1, $2::bytea, $3)",
            {PgParam{&station}, PgParam{&message.payload, true}, PgParam{&why}}, error));
    }

    std::string conninfo_;
    std::unique_ptr<PgConnection> connection_;
};

}  // namespace

// The first connection is made here and not left to Store, so a bad address or schema shows at
// once as null with the reason. The store keeps conninfo to reconnect with later.
std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& conninfo, std::string& error) {
    auto connection = PgConnection::Open(conninfo, error);
    if (!connection || !EnsureArchiveSchema(*connection, error)) {
        return nullptr;
    }
    return std::make_unique<PostgresStore>(conninfo, std::move(connection));
}

}  // namespace zorvane
