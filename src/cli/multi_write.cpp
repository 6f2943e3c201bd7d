/*
 * Writes one image through several ports at once, with one child writer process per port. Each
 * child gets its own copy of the image and reports events as lines of output, which a reader
 * thread parses into that port's record and passes to the display. The main thread starts
 * everything, redraws on a terminal, joins the readers and returns the highest exit code. The
 * records and the display are shared between these threads under one mutex.
 */
#include "cli/multi_write.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/child_process.h"
#include "cli/exit_codes.h"
#include "cli/image_copies.h"
#include "cli/multi_write_display.h"
#include "cli/writer_events.h"

namespace zorvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// What one event changes in a port's record.
void Take(PortRun& run, const WriterEvent& event) {
    // Other events, such as messages, leave the record unchanged and are only displayed.
    if (const auto* plan = std::get_if<PlanEvent>(&event)) {
        run.plan = plan->plan;
    } else if (const auto* block = std::get_if<BlockEvent>(&event)) {
        run.lastBlock = *block;
    } else if (const auto* status = std::get_if<StatusEvent>(&event)) {
        run.status = status->status;
    } else if (const auto* exit = std::get_if<ExitEvent>(&event)) {
        run.reportedExit = exit->code;
    }
}

class Runner {
  public:
    explicit Runner(const MultiWriteOptions& options)
        : options_(options), display_(options.terminal, options.quiet) {}

    int Run() {
        // Declared before the children, so the image copies are deleted only after the process
        // objects are gone.
        ImageCopies copies;
        std::vector<std::string> images;
        if (const int code = copies.Make(options_.image, options_.ports.size(), images)) {
            return code;
        }
        start_ = Clock::now();
        // Sized once and never again: the reader threads hold references to its elements, which a
        // resize would leave dangling.
        runs_.resize(options_.ports.size());
        std::vector<std::unique_ptr<ChildProcess>> children(runs_.size());
        for (size_t i = 0; i < runs_.size(); ++i) {
            PortRun& run = runs_[i];
            run.port = options_.ports[i];
            std::vector<std::string> args = {"write", EVENTS_OPTION, "--port", run.port};
            if (!options_.trace.empty()) {
                // Each writer gets a trace file of its own, so parallel writers do not share one.
                args.insert(args.end(), {"--trace", PortTracePath(options_.trace, run.port)});
            }
            args.push_back(images[i]);
            // All writers are started before the first reader. A null entry means the start failed
            // and is dealt with in the next loop.
            children[i] = ChildProcess::Start(args);
        }
        std::vector<std::thread> readers;
        for (size_t i = 0; i < runs_.size(); ++i) {
            if (children[i]) {
                try {
                    readers.emplace_back(
                        [this, &run = runs_[i], &child = *children[i]] { Follow(run, child); });
                    // Skips the failure record below, which is meant for a port without a process
                    // or without a thread to read it.
                    continue;
                } catch (const std::system_error&) {
                    children[i].reset();  // closes the pipe and waits for the writer to end
                }
            }
            runs_[i].failure = "cannot start a writer process";
            runs_[i].exitCode = EXIT_INTERNAL;
            // Without this mark AllDone would never become true and the redraw loop would not end,
            // as no reader exists to set it.
            runs_[i].done = true;
        }
        if (display_.Redraws()) {
            // The first drawing has nothing to draw over; later ones replace the previous one.
            Redraw(false);
            while (!AllDone()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Redraw(true);
            }
        }
        for (std::thread& t : readers) {
            t.join();
        }
        if (display_.Redraws()) {
            // A port can finish between the loop's last drawing and its AllDone check, so the
            // final state is drawn once more.
            Redraw(true);
        }
        display_.Summary(runs_);
        int worst = EXIT_OK;
        for (const PortRun& run : runs_) {
            // The highest code wins: ports ending with 0, 5 and 3 give 5.
            worst = std::max(worst, run.exitCode);
        }
        return worst;
    }

  private:
    // Reads one writer's events to their end; each port has its own thread, so none waits on
    // another.
    void Follow(PortRun& run, ChildProcess& child) {
        std::string partial;  // output not yet ended by a newline
        std::string chunk;
        while (child.Read(chunk)) {
            // Locked only after Read has returned, so a writer that is silent for a while does not
            // hold up the other ports or the display.
            std::lock_guard<std::mutex> lock(mutex_);
            partial += chunk;
            size_t newline;
            // A chunk may end anywhere: "ab\ncd" hands over "ab" and keeps "cd" until the rest of
            // its line arrives.
            while ((newline = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, newline);
                partial.erase(0, newline + 1);
                // Drops the carriage return of a Windows line end, which would otherwise become
                // part of the event text.
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                OnLine(run, line);
            }
        }
        const int code = child.Wait();
        std::lock_guard<std::mutex> lock(mutex_);
        // Output that ended without a newline still counts, as it may be the last words of a
        // crashed writer.
        if (!partial.empty()) {
            OnLine(run, partial);
        }
        if (!run.reportedExit) {
            // The writer did not finish as it meant to (a crash, or arguments it refused): its
            // process's code is all there is, and an exit without a failure code is no success.
            const std::string codeText = "(exit code " + std::to_string(code) + ")";
            display_.Show(
                run, MessageEvent{"the writer ended without reporting its result " + codeText});
        }
        // A reported 5 stays 5 whatever the process returned. Without a report, a process code of
        // 3 is kept, while 0 becomes EXIT_INTERNAL.
        run.exitCode = run.reportedExit.value_or(code == EXIT_OK ? EXIT_INTERNAL : code);
        // Counted from the start common to all ports, so it includes the time to launch the
        // processes.
        run.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        run.done = true;
    }

    // The caller must hold mutex_, which is not recursive and so cannot be locked again here. The
    // record is updated before Show, so the display sees the event's effect.
    void OnLine(PortRun& run, const std::string& line) {
        // Anything that is no event (say, what a failing runtime printed) reaches the operator
        // as it was written.
        const WriterEvent event = ParseEvent(line).value_or(MessageEvent{line});
        Take(run, event);
        display_.Show(run, event);
    }

    bool AllDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::all_of(runs_.begin(), runs_.end(), [](const PortRun& r) { return r.done; });
    }

    void Redraw(bool over) {
        std::lock_guard<std::mutex> lock(mutex_);
        display_.Redraw(runs_, over);
    }

    // Held by reference, so the options must outlive the Runner.
    const MultiWriteOptions& options_;
    MultiWriteDisplay display_;
    std::vector<PortRun> runs_;
    std::mutex mutex_;
    Clock::time_point start_;
};

}  // namespace

// Replaces everything but letters and digits, so a port's slashes cannot turn into folders:
// run.log with /dev/ttyUSB0 gives run.log._dev_ttyUSB0.
std::string PortTracePath(const std::string& trace, const std::string& port) {
    std::string suffix = port;
    for (char& c : suffix) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return trace + "." + suffix;
}

int RunMultiWrite(const MultiWriteOptions& options) {
    return Runner(options).Run();
}

}  // namespace zorvane::cli
