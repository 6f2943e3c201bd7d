#pragma once
// zorvane-cli write: one image to one port, through the shared write operation.

#include <optional>
#include <string>

#include "image/unit_fields.h"
#include "records/records_file.h"
#include "cli/progress.h"

namespace zorvane::cli {

struct WriteOptions {
    std::string image;
    std::string port;
    std::string trace;     // wire trace file, empty for none
    std::string released;  // the released image's SHA-256: another image is refused; empty: any
    std::optional<std::string> unit;  // the unit's label for the record, when one was given
    // Where the unit's own values go and what they are: set into the image before it is judged,
    // its CRC made again.
    std::vector<UnitField> fields;
    FieldValues values;
    // A signed release's image is sent from loadFrom (a copy of its bytes) while the record names
    // image, the release file, and carries release; empty: image is the file sent.
    std::string loadFrom;
    std::optional<RecordRelease> release;
    ProgressStyle progress = ProgressStyle::Bar;
    bool events = false;  // writer events on stdout for the production line's parent, no text
    RecordsFile* records = nullptr;  // where the write's record goes, null for none
};

// Runs the write and prints every status text on stdout, the final one last (or, with events,
// everything as writer events); with records, appends the write's record before it ends. Returns
// the exit code.
int RunWrite(const WriteOptions& options);

}  // namespace zorvane::cli
