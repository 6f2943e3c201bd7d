#pragma once
// What a board serves: a state that renders to JSON and counts its changes, and the last
// production records. The station's state is one source, the line view's another; the board
// only reads a source, never changes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/json_line.h"

namespace zorvane {

// A part of a state that changes on its own (one station of the line view): an event stream
// sends a client only the parts that changed since it last looked.
struct BoardPart {
    std::string key;       // unique in its state
    uint64_t version = 0;  // differs whenever the part does
    std::shared_ptr<const std::string> json;
};

// A state as its parts: head is the state without them (a JSON object's text), the parts go into
// it as the list listName, in the order of their keys (byte order, as std::string compares).
struct BoardParts {
    std::string head;
    std::string listName;
    std::vector<BoardPart> parts;
    uint64_t version = 0;
};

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
    // The state as its parts, with the version it had, for a source whose state is a long list
    // of parts that change on their own; none for one sent whole.
    virtual std::optional<BoardParts> PartsWithVersion() const { return std::nullopt; }
    // The last count records, newest last, as their writer made them.
    virtual std::vector<OrderedJson> LastRecords(size_t count) const = 0;
    // The most records that LastRecords ever gives.
    virtual size_t RecordsKept() const = 0;
};

}  // namespace zorvane
