#pragma once
// What the operator sees of the archive: each notice as a line of its own, and the counts as one
// status line, redrawn in place on a terminal and printed now and then otherwise (for logs). The
// board's state follows every refresh.

#include <chrono>
#include <string>

#include "archive/archive.h"
#include "archive/archive_state.h"

namespace zorvane::cli {

// "1520 stored (2010/s), 3 again, 1 conflict, 0 rejected; broker: connected; database:
// waiting: ..."
std::string ArchiveStatusLine(const ArchiveCounts& counts);

class ArchiveDisplay final : public ArchiveView {
  public:
    // live: redraw the status line in place (a terminal).
    ArchiveDisplay(bool live, ArchiveState& state) : live_(live), state_(state) {}

    void Notice(const std::string& text) override;
    void Refresh(const ArchiveCounts& counts) override;
    // The last counts, the rate over the whole run, as a line of its own.
    void Summary();

  private:
    void Erase();

    bool live_;
    ArchiveState& state_;
    bool drawn_ = false;
    ArchiveCounts last_;
    std::string printed_;  // the status line last printed as a line of its own
    std::chrono::steady_clock::time_point printedAt_{};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace zorvane::cli
