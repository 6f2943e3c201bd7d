#pragma once
// One image to several ports at once: a writer process per port, each port's record appended as
// soon as its writer ends. What the operator sees is the front end's, through MultiWriteView.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiwrite/writer_events.h"
#include "records/records_file.h"

namespace zorvane {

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

// What the operator sees of the run; called with the run's lock held, from several threads.
class MultiWriteView {
  public:
    virtual ~MultiWriteView() = default;
    // Whether the ports' lines are redrawn in place while the writers run.
    virtual bool Redraws() const = 0;
    // One event of a port as it comes, after run has taken it in.
    virtual void Show(const PortRun& run, const WriterEvent& event) = 0;
    // One line per port; over draws on top of the previous drawing.
    virtual void Redraw(const std::vector<PortRun>& runs, bool over) = 0;
    // Why no port could be written at all (the image could not be read, say).
    virtual void Failure(const std::string& text) = 0;
    // A port's record that could not be appended: why, then its JSON line, which the operator
    // must get whole to add it by hand.
    virtual void RecordLost(const PortRun& run, const std::string& message,
                            const std::string& line) = 0;
    // The end of the run: every port's outcome.
    virtual void Summary(const std::vector<PortRun>& runs) = 0;
};

struct MultiWriteOptions {
    std::string image;
    std::vector<std::string> ports;
    std::string trace;               // per port: the port's name is appended to it
    RecordsFile* records = nullptr;  // one record per port goes here, null for none
    std::string released;  // the released image's SHA-256: another image is refused; empty: any
};

// Returns 0 when every port ended "...Done", otherwise the largest exit code of the ports. With
// records, each port's record is appended as soon as its writer has ended, and every port gets
// one even when no writer could start.
int RunMultiWrite(const MultiWriteOptions& options, MultiWriteView& view);

// The trace file of one port: FILE.<port name with every non-alphanumeric character as '_'>.
std::string PortTracePath(const std::string& trace, const std::string& port);

}  // namespace zorvane
