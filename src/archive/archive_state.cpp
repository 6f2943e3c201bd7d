/*
 * Keeps the latest counts behind one mutex, with a version number that grows at each Set and at
 * Close. A reader takes a state together with its version, then passes that version to
 * WaitForChange to sleep until there is something newer.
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
    // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    json["per_second"] = std::round(counts.perSecond * 10) / 10;
    json["broker"] = counts.broker;
    json["database"] = counts.database;
    json["running"] = running;
    return json;
}

void ArchiveState::Set(const ArchiveCounts& counts) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_ = counts;
        ++version_;
    }
    changed_.notify_all();
}

void ArchiveState::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ++version_;
    }
    changed_.notify_all();
}

std::pair<OrderedJson, uint64_t> ArchiveState::StateWithVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {ArchiveJson(counts_, !closed_), version_};
}

uint64_t ArchiveState::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before sleeping, so a change made since the caller's read returns
    // at once. After a timeout the version returned still equals seen.
    changed_.wait_for(lock, timeout, [&] { return closed_ || version_ != seen; });
    return version_;
}

bool ArchiveState::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace zorvane
