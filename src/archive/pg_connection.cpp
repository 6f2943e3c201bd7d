#include "archive/pg_connection.h"

#include <cstdlib>

namespace zorvane {

namespace {

// libpq's messages end with a line end (and sometimes hold several lines): one line for ours.
std::string Words(const char* message) {
    std::string text = message == nullptr ? "" : message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::string line;
    for (const char c : text) {
        const bool space = c == '\n' || c == '\t' || c == ' ';
        if (!space || (!line.empty() && line.back() != ' ')) {
            line += space ? ' ' : c;
        }
    }
    text = line;
    return text.empty() ? "no answer from the database" : text;
}

}  // namespace

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& conninfo, std::string& error) {
    // A server that does not answer (a host down, a firewall dropping packets) fails within
    // 10 s rather than at the system's TCP timeout, unless the connection string or
    // PGCONNECT_TIMEOUT says otherwise: keywords before dbname yield to the string's own.
    const bool timeoutGiven = std::getenv("PGCONNECT_TIMEOUT") != nullptr;
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", conninfo.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(timeoutGiven ? keywords + 1 : keywords,
                                           timeoutGiven ? values + 1 : values, 1);
    if (connection == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        error = Words(PQerrorMessage(connection));
        PQfinish(connection);
        return nullptr;
    }
    // The server's notices (a table that already exists) are not the archive's to print.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    std::unique_ptr<PgConnection> opened(new PgConnection(connection));
    // The archive's texts are UTF-8 whatever the database's default; and its times are UTC.
    if (PQsetClientEncoding(connection, "UTF8") != 0 ||
        !opened->Command("SET TIME ZONE 'UTC'", error)) {
        if (error.empty()) {
            error = Words(PQerrorMessage(connection));
        }
        return nullptr;
    }
    return opened;
}

PgConnection::~PgConnection() {
    PQfinish(connection_);
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<PgValue>& values,
                            std::string& error) {
    std::vector<PgParam> params;
    params.reserve(values.size());
    for (const PgValue& value : values) {
        params.push_back({value ? &*value : nullptr, false});
    }
    return ExecParams(sql, params, error);
}

PgResult PgConnection::ExecParams(const std::string& sql, const std::vector<PgParam>& params,
                                  std::string& error) {
    std::vector<const char*> texts;
    std::vector<int> lengths, formats;
    texts.reserve(params.size());
    for (const PgParam& param : params) {
        texts.push_back(param.value ? param.value->c_str() : nullptr);
        lengths.push_back(param.value && param.binary ? static_cast<int>(param.value->size()) : 0);
        formats.push_back(param.binary ? 1 : 0);
    }
    PgResult result(PQexecParams(connection_, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                                 texts.data(), lengths.data(), formats.data(), 0));
    if (!Succeeded(result.get(), error)) {
        return nullptr;
    }
    return result;
}

bool PgConnection::Succeeded(const PGresult* result, std::string& error) {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        failedState_.clear();
        return true;
    }
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    failedState_ = state == nullptr ? "" : state;
    error = Words(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
    return false;
}

bool PgConnection::Stream(const std::string& sql, const std::vector<PgValue>& values,
                          const std::function<void(const PGresult*)>& each, std::string& error) {
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const PgValue& value : values) {
        texts.push_back(value ? value->c_str() : nullptr);
    }
    if (PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                          texts.data(), nullptr, nullptr, 0) == 0 ||
        PQsetSingleRowMode(connection_) == 0) {
        error = Words(PQerrorMessage(connection_));
        return false;
    }
    // Every result is taken, even after a failure, so the connection is ready for the next query.
    bool ok = true;
    while (PgResult result{PQgetResult(connection_)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_SINGLE_TUPLE) {
            each(result.get());
        } else if (status != PGRES_TUPLES_OK && ok) {
            ok = false;
            error = Words(PQresultErrorMessage(result.get()));
        }
    }
    return ok;
}

bool PgConnection::Command(const std::string& sql, std::string& error) {
    // PQexec, unlike PQexecParams, runs several statements (a migration).
    const PgResult result(PQexec(connection_, sql.c_str()));
    return Succeeded(result.get(), error);
}

void PgConnection::Rollback() {
    if (PQtransactionStatus(connection_) == PQTRANS_INERROR ||
        PQtransactionStatus(connection_) == PQTRANS_INTRANS) {
        std::string ignored;
        Command("ROLLBACK", ignored);
    }
}

bool PgConnection::Usable() const {
    return PQstatus(connection_) == CONNECTION_OK;
}

}  // namespace zorvane
