#pragma once
// What the operator sees of a production line: a line per port redrawn in place on a terminal,
// otherwise every line prefixed with its port; then a summary table.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "multiwrite/multi_write.h"

namespace zorvane::cli {

class MultiWriteDisplay final : public MultiWriteView {
  public:
    MultiWriteDisplay(bool terminal, bool quiet) : terminal_(terminal), quiet_(quiet) {}

    bool Redraws() const override { return terminal_ && !quiet_; }

    // On a terminal the drawing shows progress and status, and messages are kept for the end;
    // otherwise each is a [port] line.
    void Show(const PortRun& run, const WriterEvent& event) override;

    void Redraw(const std::vector<PortRun>& runs, bool over) override;

    void Failure(const std::string& text) override;

    // On stderr: at once, or with the kept messages on a terminal, where it would be drawn over.
    void RecordLost(const PortRun& run, const std::string& message,
                    const std::string& line) override;

    // The messages kept back on a terminal, then the table of every port's outcome.
    void Summary(const std::vector<PortRun>& runs) override;

  private:
    void Line(const PortRun& run, const std::string& text);

    bool terminal_;
    bool quiet_;
    std::vector<std::string> kept_;
};

}  // namespace zorvane::cli
