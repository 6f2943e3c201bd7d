#pragma once
// What the archive is asked (the records' filter and a station), and the yield summary it
// answers, in the records command's terms: portable, so the command's printing is one for files
// and the archive.

#include <optional>
#include <string>
#include <vector>

#include "records/record_query.h"

namespace zorvane {

struct ArchiveFilter {
    RecordFilter records;
    std::optional<std::string> station;  // the station's topic prefix
};

struct ArchiveSummary {
    std::vector<YieldRow> images;    // in the order first stored (or read)
    std::vector<YieldRow> bays;      // in the order first stored (or read)
    std::vector<YieldRow> stations;  // when asked for; in the order first stored
    YieldRow all;
};

}  // namespace zorvane
