/*
 * Answers the board's questions by forwarding each to the station's StationStatus; nothing is
 * cached here.
 */
#include "board/station_source.h"

namespace zorvane {

std::pair<OrderedJson, uint64_t> StationSource::StateWithVersion() const {
    // One call gives both, so the version belongs to exactly the state that is rendered.
    auto [state, version] = status_.SnapshotWithVersion();
    return {state.ToJson(), version};
}

uint64_t StationSource::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    return status_.WaitForChange(seen, timeout);
}

bool StationSource::Closed() const {
    return status_.Closed();
}

std::vector<OrderedJson> StationSource::LastRecords(size_t count) const {
    return status_.LastRecords(count);
}

size_t StationSource::RecordsKept() const {
    return StationStatus::RECORDS_KEPT;
}

}  // namespace zorvane
