/*
 * Adapts a StationStatus to BoardSource; PartsWithVersion keeps its default, so the station's
 * state is sent whole.
 */
#pragma once
// The station's state as a board's source.

#include "board/board_source.h"
#include "station/station_state.h"

namespace zorvane {

class StationSource : public BoardSource {
  public:
    explicit StationSource(const StationStatus& status) : status_(status) {}

    std::pair<OrderedJson, uint64_t> StateWithVersion() const override;
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override;
    bool Closed() const override;
    std::vector<OrderedJson> LastRecords(size_t count) const override;
    size_t RecordsKept() const override;

  private:
    // Held by reference, not owned: the status must outlive this source.
    const StationStatus& status_;
};

}  // namespace zorvane
