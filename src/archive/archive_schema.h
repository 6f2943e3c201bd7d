#pragma once
// The archive's tables, made and moved forward by the archive itself: a numbered list of
// migrations, each applied once, in a transaction, under an advisory lock so that two archives
// starting at once do not both apply one. A migration only adds: no data is ever dropped.

#include <string>

#include "archive/pg_connection.h"

namespace zorvane {

// The schema version this build makes.
int ArchiveSchemaVersion();

// Brings the database's schema up to ArchiveSchemaVersion. False with why; a database whose
// schema is newer than this build's is refused (an older archive must not write into it).
bool EnsureArchiveSchema(PgConnection& connection, std::string& error);

}  // namespace zorvane
