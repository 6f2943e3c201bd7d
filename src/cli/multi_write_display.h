#pragma once
// What the operator sees of a production line: a line per port redrawn in place on a terminal,
// otherwise every line prefixed with its port; then a summary table.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/writer_events.h"

namespace zorvane::cli {

// One port of the run as its writer has reported it so far.
struct PortRun {
    std::string port;
    std::optional<ImagePlan> plan;
    std::optional<BlockEvent> lastBlock;
    std::optional<WriteStatus> status;
    std::string failure;  // why no writer ran for the port, shown instead of a status
    std::string stopped;  // why the writer ended before it had a status
    std::optional<int> reportedExit;
    int exitCode = -1;
    double seconds = 0;
    bool done = false;

    uint32_t Acknowledged() const { return lastBlock ? lastBlock->acknowledged : 0; }
};

class MultiWriteDisplay {
  public:
    MultiWriteDisplay(bool terminal, bool quiet) : terminal_(terminal), quiet_(quiet) {}

    // Whether the ports' lines are redrawn in place while the writers run.
    bool Redraws() const { return terminal_ && !quiet_; }

    // One event of a port as it comes, after run has taken it in. On a terminal the drawing shows
    // progress and status, and messages are kept for the end; otherwise each is a [port] line.
    void Show(const PortRun& run, const WriterEvent& event);

    // One line per port; over draws on top of the previous drawing.
    void Redraw(const std::vector<PortRun>& runs, bool over);

    // The messages kept back on a terminal, then the table of every port's outcome.
    void Summary(const std::vector<PortRun>& runs);

  private:
    void Line(const PortRun& run, const std::string& text);

    bool terminal_;
    bool quiet_;
    std::vector<std::string> kept_;
};

}  // namespace zorvane::cli
