#pragma once
// The highest release a report's records carry: a station that follows releases writes the one it
// holds into every record, so its report witnesses the releases it has taken, whatever became of
// the file it kept the release in.

#include <optional>
#include <string>

#include "records/write_record.h"

namespace zorvane {

// The release of the highest sequence in the records of the file at path; nothing when none
// carries one or the file does not exist. Its name and sha256 are empty when records of that
// sequence name different releases. Lines that are not records are passed over. False with why
// when the file cannot be read.
bool HighestRecordedRelease(const std::string& path, std::optional<RecordRelease>& highest,
                            std::string& error);

}  // namespace zorvane
