#pragma once
// What a board serves: a state that renders to JSON and counts its changes, and the last
// production records. The station's state is one source, the line view's another; the board
// only reads a source, never changes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/json_line.h"

namespace zorvane {

class BoardSource {
  public:
    virtual ~BoardSource() = default;
    // The state as GET /api/state serves it, with the version it had, read together.
    virtual std::pair<OrderedJson, uint64_t> StateWithVersion() const = 0;
    // Waits until the version differs from seen, the source closes or timeout passes; the
    // version then.
    virtual uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const = 0;
    // True once the source has stopped changing for good.
    virtual bool Closed() const = 0;
    // The last count records, newest last, as their writer made them.
    virtual std::vector<OrderedJson> LastRecords(size_t count) const = 0;
    // The most records that LastRecords ever gives.
    virtual size_t RecordsKept() const = 0;
};

}  // namespace zorvane
