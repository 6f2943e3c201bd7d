/*
 * Parses the string with libpq without connecting, then walks the parsed options for a password;
 * either failure leaves its reason in error and returns false.
 */
#include "archive/pg_conninfo.h"

#include <libpq-fe.h>

namespace zorvane {

bool CheckConnInfo(const std::string& conninfo, std::string& error) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
    if (options == nullptr) {
        // libpq's words name the fault, never a value.
        std::string why = message != nullptr ? message : "out of memory";
        // why already holds a copy, so libpq's buffer can go.
        PQfreemem(message);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
            why.pop_back();
        }
        error = "--db: " + why;
        return false;
    }
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // Only what the string itself gives has a value here: a password from PGPASSWORD does not
        // count, and an empty one passes.
        if (std::string(option->keyword) == "password" && option->val != nullptr &&
            *option->val != '\0') {
            password = true;
        }
    }
    PQconninfoFree(options);
    if (password) {
        error =
            "--db holds a password: give it in PGPASSWORD, ~/.pgpass or a service file "
            "(pg_service.conf), never on the command line.";
        return false;
    }
    return true;
}

}  // namespace zorvane
