#pragma once
// The archive's counts and states as a board serves them (GET /api/state, read-only): the loop
// sets them, the board's threads read them.

#include "archive/archive.h"
#include "board/board_source.h"
#include "text/change_count.h"

namespace zorvane {

// {"stored":N,"again":N,"conflicts":N,"rejected":N,"per_second":X,"broker":"...",
//  "database":"...","running":true}
OrderedJson ArchiveJson(const ArchiveCounts& counts, bool running);

class ArchiveState : public BoardSource {
  public:
    void Set(const ArchiveCounts& counts);
    // The archive has stopped: the state changes no more.
    void Close();

    std::pair<OrderedJson, uint64_t> StateWithVersion() const override;
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override;
    bool Closed() const override;
    std::vector<OrderedJson> LastRecords(size_t) const override { return {}; }
    size_t RecordsKept() const override { return 0; }

  private:
    ChangeCount changes_;
    ArchiveCounts counts_;
};

}  // namespace zorvane
