#pragma once
// A libpq connection and its results, owned: every query with its values as parameters (never
// put into the SQL text), and the server's own words when something fails.

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvane {

struct PgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// A parameter's text; nullopt is SQL NULL.
using PgValue = std::optional<std::string>;

// A parameter given by reference, so a large value is not copied on its way: its text, or with
// binary its bytes with their length (bytea in binary format: a NUL or any byte goes through as
// it is). A null value is SQL NULL.
struct PgParam {
    const std::string* value = nullptr;
    bool binary = false;
};

class PgConnection {
  public:
    // Connects (conninfo as libpq takes it: key=value pairs or a URI; the password only from
    // PGPASSWORD, a .pgpass or a service file). Null with the server's or libpq's words.
    static std::unique_ptr<PgConnection> Open(const std::string& conninfo, std::string& error);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs sql with values as $1, $2, ... (text); null with why when it failed.
    PgResult Exec(const std::string& sql, const std::vector<PgValue>& values, std::string& error);
    // The same with parameters by reference.
    PgResult ExecParams(const std::string& sql, const std::vector<PgParam>& params,
                        std::string& error);
    // Runs a query and hands each row to each as it comes (a result of one row), without holding
    // them all; true when every row came.
    bool Stream(const std::string& sql, const std::vector<PgValue>& values,
                const std::function<void(const PGresult*)>& each, std::string& error);
    // Commands without values (one or several statements): true when they succeeded.
    bool Command(const std::string& sql, std::string& error);
    // Ends the transaction in progress, if any, keeping nothing of it.
    void Rollback();
    // Whether the connection still holds (a failed query over a lost connection says it does
    // not).
    bool Usable() const;
    // The SQLSTATE of the server's refusal of the last call that failed ("22P02"), empty when
    // the server gave none (the connection lost).
    const std::string& FailedState() const { return failedState_; }

  private:
    explicit PgConnection(PGconn* connection) : connection_(connection) {}
    // Whether the result succeeded; else error and the state say why.
    bool Succeeded(const PGresult* result, std::string& error);
    PGconn* connection_;
    std::string failedState_;
};

// The text of a result's field; empty for NULL.
inline std::string PgText(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<size_t>(PQgetlength(result, row, column)));
}

}  // namespace zorvane
