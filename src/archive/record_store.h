#pragma once
// Where the archive keeps records: a store that takes a batch of messages in one transaction and
// says, once it has committed, what became of each. Nothing of a batch is kept unless Store says
// so: the archive acknowledges messages to the broker only after that.

#include <memory>
#include <string>
#include <vector>

namespace zorvane {

// A message from a station's records topic.
struct ArchiveMessage {
    std::string station;  // the station's topic prefix: the topic without its "/records"
    std::string payload;  // the record's line, as the station appended it
};

enum class StoredAs {
    New,       // kept now
    Again,     // the same id with the same content was kept before: nothing to do
    Conflict,  // the same id with other content: kept apart (not as the record) and reported
    // Not a record (not JSON, not a record's fields), or one the database cannot keep as a
    // record (refused for what it holds, or past what the archive checks before an insert):
    // its bytes kept apart, with why, and reported.
    Rejected,
};

struct StoreOutcome {
    StoredAs as = StoredAs::New;
    std::string id;   // the record's id (made from its content for a record without one)
    std::string why;  // for Rejected: why, as kept with it
    // For New: each value of its unit that an earlier record gave another unit, said as
    // "serial 20240001 went to unit SN7 before (record ID)"; kept in the value conflicts.
    std::vector<std::string> valueConflicts;
};

class RecordStore {
  public:
    virtual ~RecordStore() = default;
    // Stores the batch in one transaction. True once it has committed, with one outcome per
    // message in order; false with why (the database's own words, never a password) when it did
    // not commit, and then nothing of the batch is kept. A message that the database refuses
    // for what it holds is kept apart and the rest stored: only the database's own state (away,
    // full, refusing rights) fails a batch.
    virtual bool Store(const std::vector<ArchiveMessage>& batch,
                       std::vector<StoreOutcome>& outcomes, std::string& error) = 0;
};

// A store in PostgreSQL at conninfo (as libpq takes it: key=value pairs or a URI). It connects
// and makes or moves the schema forward (never dropping data). Null with why when it cannot.
std::unique_ptr<RecordStore> OpenPostgresStore(const std::string& conninfo, std::string& error);

}  // namespace zorvane
