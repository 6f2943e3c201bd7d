/*
 * Keeps the latest counts behind one lock, with a change count that lets readers wait for news
 * instead of polling.
 */
#include "archive/archive_state.h"

#include <cmath>

namespace zorvane {

OrderedJson ArchiveJson(const ArchiveCounts& counts, bool running) {
    OrderedJson json = OrderedJson::object();
    json["stored"] = counts.stored;
    json["again"] = counts.again;
    json["conflicts"] = counts.conflicts;
    json["rejected"] = counts.rejected;
    // Keeps one decimal: 12.34 becomes 123.4, rounds to 123 and is served as 12.3.
    json["per_second"] = std::round(counts.perSecond * 10) / 10;
    json["broker"] = counts.broker;
    json["database"] = counts.database;
    json["running"] = running;
    return json;
}

void ArchiveState::Set(const ArchiveCounts& counts) {
    const auto lock = changes_.Lock();
    counts_ = counts;
    changes_.Count();
}

void ArchiveState::Close() {
    const auto lock = changes_.Lock();
    // Closed before the change is counted, under the same lock, so a reader who sees the new
    // version also sees "running" false.
    changes_.Close();
    changes_.Count();  // "running" is false from now on
}

std::pair<OrderedJson, uint64_t> ArchiveState::StateWithVersion() const {
    const auto lock = changes_.Lock();
    // Read under one lock, so the version belongs to exactly these counts.
    return {ArchiveJson(counts_, !changes_.Closed()), changes_.Version()};
}

uint64_t ArchiveState::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    auto lock = changes_.Lock();
    return changes_.WaitForChange(lock, seen, timeout);
}

bool ArchiveState::Closed() const {
    const auto lock = changes_.Lock();
    return changes_.Closed();
}

}  // namespace zorvane
