#include "multiwrite/multi_write.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "multiwrite/child_process.h"
#include "writer/exit_codes.h"
#include "multiwrite/image_copies.h"
#include "records/record_id.h"
#include "records/sha256.h"
#include "records/usb_identity.h"
#include "multiwrite/writer_events.h"
#include "image/image.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

// What one event changes in a port's record.
void ApplyEvent(PortRun& run, const WriterEvent& event) {
    if (const auto* plan = std::get_if<PlanEvent>(&event)) {
        run.plan = plan->plan;
    } else if (const auto* block = std::get_if<BlockEvent>(&event)) {
        run.lastBlock = *block;
    } else if (const auto* status = std::get_if<StatusEvent>(&event)) {
        run.status = status->status;
    } else if (const auto* stopped = std::get_if<StoppedEvent>(&event)) {
        run.stopped = stopped->text;
    } else if (const auto* exit = std::get_if<ExitEvent>(&event)) {
        run.reportedExit = exit->code;
    }
}

// Whether a port's writer ran, so that its record takes the plan from the writer or from here.
enum class WriterRan { No, Yes };

class MultiWriteRun {
  public:
    MultiWriteRun(const MultiWriteOptions& options, MultiWriteView& view)
        : options_(options), display_(view) {}

    int Run() {
        runs_.resize(options_.ports.size());
        starts_.resize(runs_.size());
        devices_.resize(runs_.size());
        for (size_t i = 0; i < runs_.size(); ++i) {
            runs_[i].port = options_.ports[i];
            starts_[i] = Start::Now();
            if (options_.records != nullptr) {
                devices_[i] = ReadUsbIdentity(runs_[i].port);
            }
        }
        ImageCopies copies;
        std::vector<std::string> images;
        std::string failure;
        int code = copies.Make(options_.image, options_.ports.size(), images, failure);
        if (code != EXIT_FILE_ERROR) {
            // Of the file's bytes as read here, which every writer is given.
            sha256_ = Sha256Hex(ImageBuffer, copies.ImageBytes());
            plan_ = ValidateImage();
        }
        if (code == EXIT_OK && !options_.released.empty()) {
            failure = ReleaseMismatch(options_.image, sha256_, options_.released);
            if (!failure.empty()) {
                code = EXIT_INVALID_IMAGE;
            }
        }
        if (code != EXIT_OK) {
            display_.Failure(failure);
            for (size_t i = 0; i < runs_.size(); ++i) {
                runs_[i].failure = failure;
                runs_[i].exitCode = code;
                std::string message, line;
                if (!AppendRecord(i, WriterRan::No, message, line)) {
                    display_.Failure(message + "\n" + line);
                }
            }
            return code;
        }
        start_ = Clock::now();
        std::vector<std::unique_ptr<ChildProcess>> children(runs_.size());
        for (size_t i = 0; i < runs_.size(); ++i) {
            PortRun& run = runs_[i];
            std::vector<std::string> args = {"write", EVENTS_OPTION, "--port", run.port};
            if (!options_.trace.empty()) {
                args.insert(args.end(), {"--trace", PortTracePath(options_.trace, run.port)});
            }
            args.push_back(images[i]);
            starts_[i] = Start::Now();
            children[i] = ChildProcess::Start(args);
        }
        std::vector<std::thread> readers;
        for (size_t i = 0; i < runs_.size(); ++i) {
            if (children[i]) {
                try {
                    readers.emplace_back([this, i, &child = *children[i]] { Follow(i, child); });
                    continue;
                } catch (const std::system_error&) {
                    children[i].reset();  // closes the pipe and waits for the writer to end
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            runs_[i].failure = "cannot start a writer process";
            runs_[i].exitCode = EXIT_INTERNAL;
            ShowAppend(i, WriterRan::No);
            runs_[i].done = true;
        }
        if (display_.Redraws()) {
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
            Redraw(true);
        }
        display_.Summary(runs_);
        int worst = EXIT_OK;
        for (const PortRun& run : runs_) {
            worst = std::max(worst, run.exitCode);
        }
        return worst;
    }

  private:
    // Reads one writer's events to their end; each port has its own thread, so none waits on
    // another.
    void Follow(size_t index, ChildProcess& child) {
        PortRun& run = runs_[index];
        ReadLines(child, [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            OnLine(run, line);
        });
        const ProcessEnd end = child.Wait();
        std::lock_guard<std::mutex> lock(mutex_);
        std::string why;
        run.exitCode = WriterExitCode(run.reportedExit, end, why);
        const std::optional<ImagePlan> plan = run.plan ? run.plan : plan_;
        if (WriterDied(run.reportedExit, end) && plan) {
            // Whatever it showed last ("Writing..."), its write failed.
            run.status = ErrorStatusFor(plan->kind);
            display_.Show(run, StatusEvent{*run.status});
        }
        if (!why.empty()) {
            display_.Show(run, MessageEvent{why});
            if (run.stopped.empty()) {
                run.stopped = why;
            }
        }
        run.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        ShowAppend(index, WriterRan::Yes);
        run.done = true;
    }

    // Appends the record of port index, whose writer has ended or never started. A port that
    // succeeded without its record fails; then message says why and line is the record, to add by
    // hand.
    bool AppendRecord(size_t index, WriterRan ran, std::string& message, std::string& line) {
        if (options_.records == nullptr) {
            return true;
        }
        PortRun& run = runs_[index];
        WriteRecord record;
        record.time = starts_[index].time;
        record.id = NewRecordId();
        record.port = run.port;
        record.image = options_.image;
        record.sha256 = sha256_;
        record.plan = ran == WriterRan::Yes ? run.plan : plan_;
        record.acknowledged = run.Acknowledged();
        record.status = run.status             ? StatusText(*run.status)
                        : !run.stopped.empty() ? run.stopped
                                               : run.failure;
        record.exitCode = run.exitCode;
        record.seconds = std::chrono::duration<double>(Clock::now() - starts_[index].clock).count();
        record.device = devices_[index];
        if (options_.records->Add(std::move(record), message, line)) {
            return true;
        }
        run.exitCode = ExitCodeWithoutRecord(run.exitCode);
        return false;
    }

    // Appends the record of port index while the run goes on; a lost one goes to the view.
    void ShowAppend(size_t index, WriterRan ran) {
        std::string message, line;
        if (!AppendRecord(index, ran, message, line)) {
            display_.RecordLost(runs_[index], message, line);
        }
    }

    void OnLine(PortRun& run, const std::string& line) {
        // Anything that is no event (say, what a failing runtime printed) reaches the operator
        // as it was written.
        const WriterEvent event = ParseEvent(line).value_or(MessageEvent{line});
        ApplyEvent(run, event);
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

    // When a port's write began, for its record.
    struct Start {
        std::chrono::system_clock::time_point time;
        Clock::time_point clock;
        static Start Now() { return {std::chrono::system_clock::now(), Clock::now()}; }
    };

    const MultiWriteOptions& options_;
    MultiWriteView& display_;
    std::vector<PortRun> runs_;
    std::vector<Start> starts_;
    std::vector<std::optional<UsbIdentity>> devices_;  // each port's adapter, read at the start
    std::optional<std::string> sha256_;  // of the image as read here; empty when it could not be
    std::optional<ImagePlan> plan_;      // what the image is, for ports whose writer never ran
    std::mutex mutex_;
    Clock::time_point start_;
};

}  // namespace

std::string PortTracePath(const std::string& trace, const std::string& port) {
    std::string suffix = port;
    for (char& c : suffix) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return trace + "." + suffix;
}

int RunMultiWrite(const MultiWriteOptions& options, MultiWriteView& view) {
    return MultiWriteRun(options, view).Run();
}

}  // namespace zorvane
