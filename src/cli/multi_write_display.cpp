/*
 * Shows several ports' writes in one of two ways. On a terminal Redraw paints a row for each port
 * from its PortRun, while Show and RecordLost put their text in kept_ so that it does not break
 * the drawing. Elsewhere they print lines prefixed with the port at once. Summary comes last: it
 * prints what was kept, then the table.
 */
#include "cli/multi_write_display.h"

#include <algorithm>
#include <sstream>

#include "cli/progress.h"

namespace zorvane::cli {

namespace {

std::string ProgressText(const PortRun& run) {
    // Before the first block there is no progress to tell. Elapsed milliseconds are passed on as
    // seconds, so 2500 becomes 2.5.
    if (!run.lastBlock) {
        return "";
    }
    return Progress::Describe(run.lastBlock->acknowledged, run.plan.value_or(ImagePlan{}),
                              static_cast<double>(run.lastBlock->elapsedMs) / 1000.0);
}

// A status wins over the failure text; with neither, the column is empty and Summary shows a dash.
std::string StatusColumn(const PortRun& run) {
    return run.status ? StatusText(*run.status) : run.failure;
}

}  // namespace

void MultiWriteDisplay::Show(const PortRun& run, const WriterEvent& event) {
    const auto* message = std::get_if<MessageEvent>(&event);
    const auto* stopped = std::get_if<StoppedEvent>(&event);
    if (message != nullptr || stopped != nullptr) {
        std::istringstream lines(message != nullptr ? message->text : stopped->text);
        // A text of several lines is split so that each line carries its port and stays readable
        // among those of other ports.
        for (std::string line; std::getline(lines, line);) {
            if (terminal_) {
                kept_.push_back("[" + run.port + "] " + line);
            } else {
                // Why a port failed goes where a single write says it: stderr, beside the port's
                // status lines on stdout.
                std::fflush(stdout);
                std::fprintf(stderr, "[%s] %s\n", run.port.c_str(), line.c_str());
                std::fflush(stderr);
            }
        }
        return;
    }
    if (terminal_) {
        return;
    }
    if (const auto* status = std::get_if<StatusEvent>(&event)) {
        // Quiet silences only the block lines; changes of status are still printed.
        Line(run, StatusText(status->status));
    } else if (std::holds_alternative<BlockEvent>(event) && !quiet_) {
        Line(run, ProgressText(run));
    }
}

void MultiWriteDisplay::Line(const PortRun& run, const std::string& text) {
    std::printf("[%s] %s\n", run.port.c_str(), text.c_str());
    std::fflush(stdout);
}

void MultiWriteDisplay::Redraw(const std::vector<PortRun>& runs, bool over) {
    if (over) {
        // Moves the cursor up one row for each port, so three ports go back three rows to the
        // first. This holds only while the number of runs is unchanged and nothing else has been
        // printed since the last drawing.
        std::fprintf(stderr, "\x1b[%zuA", runs.size());
    }
    for (const PortRun& run : runs) {
        // The row is cleared from the end of the new text, so a shorter text leaves no remains of
        // a longer one.
        std::fprintf(stderr, "\r%-14s %-26s %s\x1b[K\n", run.port.c_str(),
                     StatusColumn(run).c_str(), ProgressText(run).c_str());
    }
    std::fflush(stderr);
}

void MultiWriteDisplay::Failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

void MultiWriteDisplay::RecordLost(const PortRun& run, const std::string& message,
                                   const std::string& line) {
    const std::string text = "[" + run.port + "] " + message;
    if (terminal_) {
        // Message and record line are kept as neighbours, so Summary prints them together and in
        // this order.
        kept_.insert(kept_.end(), {text, line});
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n%s\n", text.c_str(), line.c_str());
    std::fflush(stderr);
}

void MultiWriteDisplay::Summary(const std::vector<PortRun>& runs) {
    for (const std::string& m : kept_) {
        std::fprintf(stderr, "%s\n", m.c_str());
    }
    // Starts at the length of the heading PORT; a longer port name widens the column for every
    // row.
    size_t width = 4;
    for (const PortRun& run : runs) {
        width = std::max(width, run.port.size());
    }
    // The * in a printf format takes its width as an int, not a size_t.
    const int w = static_cast<int>(width);
    std::printf("%-*s  %-26s %8s  %s\n", w, "PORT", "STATUS", "SECONDS", "BLOCKS");
    for (const PortRun& run : runs) {
        const std::string status = StatusColumn(run);
        std::printf("%-*s  %-26s %8.2f  %u\n", w, run.port.c_str(),
                    status.empty() ? "-" : status.c_str(), run.seconds, run.Acknowledged());
    }
    std::fflush(stdout);
}

}  // namespace zorvane::cli
