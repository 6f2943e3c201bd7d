#include "station/bay_loop.h"

#include <atomic>
#include <thread>
#include <utility>

#include "multiwrite/child_process.h"
#include "multiwrite/writer_events.h"
#include "records/host_name.h"
#include "records/record_id.h"
#include "records/usb_identity.h"
#include "records/write_record.h"
#include "station/port_presence.h"
#include "writer/exit_codes.h"
#include "writer/writer.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the bays' ports are looked at: appearance and removal are noticed within this.
constexpr milliseconds TICK{50};
// How often the image file on disk is compared with the bytes loaded at start.
constexpr milliseconds IMAGE_CHECK_INTERVAL{1000};
// How long a refused scan stays on the board: long enough to be seen from across the floor.
constexpr milliseconds NOTICE_SHOWN{30000};

bool IsFinal(WriteStatus status) {
    return status != WriteStatus::Writing && status != WriteStatus::UpdatingFirmware;
}

// Messages may run over several lines; an event line and a tile take them as one.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

// One write on one bay, as its writer process reports it. The reader thread alone fills it in
// until done is set; the station's thread reads it only after that.
struct BayLoop::WriteRun {
    std::shared_ptr<const LoadedImage> image;
    std::unique_ptr<ChildProcess> child;
    std::thread reader;
    std::chrono::system_clock::time_point time;
    Clock::time_point started;
    std::optional<UsbIdentity> device;  // the port's adapter, read as the write starts
    std::string unit;                   // the unit's label; empty for none
    FieldValues values;                 // set into this unit's image; empty without fields
    std::string sha256;                 // of the bytes sent
    std::optional<WriteStatus> status;
    uint32_t acknowledged = 0;
    std::string message;  // the writer's explanations, one line
    std::string stopped;  // why the writer ended before it had a status
    std::optional<int> reportedExit;
    ProcessEnd processEnd;
    std::atomic<bool> done{false};
};

struct BayLoop::Bay {
    size_t index = 0;
    std::string name;
    std::string port;
    bool armed = true;    // the next appearance (or Enter) starts a write
    std::string refused;  // why the device the port resolves to is not this station's to write
    std::optional<Clock::time_point> presentSince;
    std::unique_ptr<WriteRun> run;
};

BayLoop::BayLoop(const StationOptions& options)
    : options_(options),
      status_(StationState{}),
      host_(HostName()),
      image_(options_.bays.size(), status_) {
    if (options_.releases) {
        releases_.emplace(*options_.releases, options_.released, image_, values_, status_,
                          static_cast<ReleaseNews&>(*this));
    }
    if (options_.unitScan) {
        scans_.emplace(options_.unitPattern, options_.unitRepeat, options_.start, options_.settle,
                       status_);
    }
}

BayLoop::~BayLoop() {
    // Only on a way out that did not finish the runs (an exception): end the writers.
    for (auto& bay : bays_) {
        if (bay->run && bay->run->child) {
            bay->run->child->Stop();
            if (bay->run->reader.joinable()) {
                bay->run->reader.join();
            }
        }
    }
}

bool BayLoop::LockBays(int& exitCode, std::string& message) {
    for (const StationBay& bay : options_.bays) {
        std::unique_ptr<BayLock> lock;
        const BayLockResult result = LockBay(bay.port, lock, message);
        if (result != BayLockResult::Taken) {
            exitCode = result == BayLockResult::InUse ? EXIT_USAGE : EXIT_FILE_ERROR;
            return false;
        }
        locks_.push_back(std::move(lock));
    }
    return true;
}

bool BayLoop::Prepare(int& exitCode, std::string& message) {
    // Before the kept release is judged: its fields need their sources.
    if (!values_.Open(options_.unitValues, options_.unitValuesState, exitCode, message)) {
        return false;
    }
    ShowValuesLeft();
    if (releases_) {
        releases_->LoadKept();
    } else if (!image_.LoadFile(options_.image, options_.released, exitCode, message)) {
        return false;
    }
    const auto now = std::chrono::system_clock::now();
    const std::shared_ptr<const LoadedImage>& image = image_.Current();
    status_.Update([&](StationState& state) {
        state.started = now;
        for (const StationBay& given : options_.bays) {
            BayStatus bay;
            bay.name = given.name;
            bay.port = given.port;
            bay.blocks = image ? image->plan.blockCount : 0;
            bay.since = now;
            state.bays.push_back(bay);
        }
    });
    for (size_t i = 0; i < options_.bays.size(); ++i) {
        auto bay = std::make_unique<Bay>();
        bay->index = i;
        bay->name = options_.bays[i].name;
        bay->port = options_.bays[i].port;
        bays_.push_back(std::move(bay));
    }
    return true;
}

int BayLoop::Run(StationView& view, StationInput& input) {
    view_ = &view;
    auto lastRefresh = Clock::now();
    uint64_t shownVersion = ~uint64_t{0};
    image_.WatchFile(IMAGE_CHECK_INTERVAL);
    for (const std::string& text : std::exchange(startNotices_, {})) {
        view.Notice(text);
    }
    bool inputEnded = false;
    for (;;) {
        const int stops = input.StopRequests();
        if (stops >= 2 && !cut_) {
            cut_ = true;
            for (auto& bay : bays_) {
                // A run that never got a writer (its image could not be made) has none to stop.
                if (bay->run && bay->run->child) {
                    bay->run->child->Stop();
                }
            }
        }
        int enters = 0;
        std::vector<std::string> scanned;
        if (scans_ && !inputEnded && !input.TakeLines(scanned)) {
            inputEnded = true;  // no more labels can come
        }
        if (std::optional<ScannerNews> news = input.TakeScannerNews()) {
            ShowScanner(*news);
        }
        if (options_.start == StationStart::Enter && !scans_ && !inputEnded) {
            enters = input.TakeEnters();
            if (enters < 0) {
                inputEnded = true;  // no more boards can be announced
                enters = 0;
            }
        }
        const bool counted = options_.count > 0 && status_.Snapshot().passed >= options_.count;
        const bool stopping = stops >= 1 || inputEnded || recordLost_ || counted;
        if (stopping && !stoppingTold_) {
            // Labels that can no longer come are a failure, not a day's end: a service manager
            // restarts a station that exits with an error.
            labelsEnded_ = scans_ && inputEnded && stops < 1 && !counted && !recordLost_;
            const std::string boards = std::to_string(options_.count) +
                                       (options_.count == 1 ? " board has" : " boards have");
            TellStopping(counted        ? boards + " passed"
                         : stops >= 1   ? "asked to stop"
                         : labelsEnded_ ? "standard input has ended: no label can come"
                         : inputEnded   ? "standard input has ended"
                                        : "a record was lost");
        }
        if (releases_) {
            releases_->Follow();
        }
        for (auto& bay : bays_) {
            if (bay->run && bay->run->done.load()) {
                Finish(*bay);
            }
            if (options_.start == StationStart::Plug) {
                Watch(*bay, stopping);
            } else if (!bay->run) {
                FollowDevice(*bay);  // a device gone is let go between two Enters too
                if (enters > 0 && !stopping) {
                    StartIfPresent(*bay);
                }
            }
        }
        if (scans_) {
            scans_->Take(scanned, stopping, NoImage(), *this);
        }
        if (stopping && AllIdle()) {
            break;
        }
        CheckImageFile();
        const auto now = Clock::now();
        if (noticeShownUntil_ && now >= *noticeShownUntil_) {
            noticeShownUntil_.reset();
            status_.Update([](StationState& state) { state.notice.clear(); });
        }
        const uint64_t version = status_.Version();
        if (version != shownVersion || now - lastRefresh >= std::chrono::seconds(1)) {
            view.Refresh(status_.Snapshot());
            shownVersion = version;
            lastRefresh = now;
        }
        std::this_thread::sleep_for(TICK);
    }
    const StationState last = status_.Snapshot();
    view.Refresh(last);
    view.Summary(last);
    status_.Close();
    return cut_           ? EXIT_WRITE_FAILED
           : recordLost_  ? EXIT_FILE_ERROR
           : labelsEnded_ ? EXIT_USAGE
                          : EXIT_OK;
}

void BayLoop::Say(const std::string& text) {
    if (view_) {
        view_->Notice(text);
    } else {
        startNotices_.push_back(text);
    }
}

void BayLoop::Alert(const std::string& text) {
    if (view_) {
        ScanNotice(text);
    } else {
        startNotices_.push_back(text);
    }
}

std::vector<WaitingBoard> BayLoop::Waiting() {
    std::vector<WaitingBoard> waiting;
    for (auto& bay : bays_) {
        if (!bay->run && bay->armed && bay->presentSince) {
            waiting.push_back({bay->index, *bay->presentSince, BayAt(*bay).state});
        }
    }
    return waiting;
}

void BayLoop::Start(size_t bay, const std::string& label) {
    Start(*bays_[bay], label);
}

// Enter mode: the first bay, in --port order, that is not writing and whose port is there.
bool BayLoop::StartOnFreeBay(const std::string& label) {
    for (auto& bay : bays_) {
        if (!bay->run && PortPresent(bay->port) && FollowDevice(*bay)) {
            Start(*bay, label);
            return true;
        }
    }
    return false;
}

void BayLoop::Show(size_t bay, BayState state, const std::string& event) {
    SetState(*bays_[bay], state);
    if (!event.empty()) {
        view_->BayEvent(BayAt(*bays_[bay]), event);
    }
}

void BayLoop::Notice(const std::string& text) {
    view_->Notice(text);
}

bool BayLoop::AllIdle() const {
    for (const auto& bay : bays_) {
        if (bay->run) {
            return false;
        }
    }
    return true;
}

// Plug mode: a write once the port has stayed present for the settle time (settling meanwhile),
// then nothing until it has gone.
void BayLoop::Watch(Bay& bay, bool stopping) {
    if (bay.run) {
        return;
    }
    const bool present = PortPresent(bay.port);
    // Followed after the presence is read, so a device that has just appeared is held too.
    const bool held = FollowDevice(bay);
    if (!bay.armed) {
        if (!present) {
            bay.armed = true;
            bay.presentSince.reset();
            SetState(bay, BayState::Waiting);
            view_->BayEvent(BayAt(bay), "removed");
        }
        return;
    }
    if (!held) {
        // Another station holds the device: not written here until it is plugged again.
        bay.armed = false;
        bay.presentSince.reset();
        Refuse(bay);
        return;
    }
    if (!present || stopping) {
        if (bay.presentSince) {
            // Gone within the settle time, or the station stops before it is written.
            bay.presentSince.reset();
            SetState(bay, BayState::Waiting);
            view_->BayEvent(BayAt(bay),
                            present ? "not written: the station is stopping" : "removed");
        }
        return;
    }
    const auto now = Clock::now();
    if (!bay.presentSince) {
        bay.presentSince = now;
        SetState(bay, BayState::Settling);
        view_->BayEvent(BayAt(bay), "board found");
    }
    // With --unit scan, the scans start it, in the order the boards appeared.
    if (now - *bay.presentSince >= options_.settle && !scans_ && image_.Current()) {
        Start(bay);
    }
}

// A refused scan: on the console and on the board, for a while.
void BayLoop::ScanNotice(const std::string& text) {
    view_->Notice(text);
    noticeShownUntil_ = Clock::now() + NOTICE_SHOWN;
    status_.Update([&](StationState& state) {
        state.notice = text;
        state.noticeTime = std::chrono::system_clock::now();
    });
}

// The scanner's news on the console and the board; its state on the board while it lasts.
void BayLoop::ShowScanner(const ScannerNews& news) {
    for (const std::string& text : news.said) {
        ScanNotice(text);
    }
    const ScannerStatus scanner{news.port, news.connected};
    if (scanner != shownScanner_) {
        shownScanner_ = scanner;
        status_.Update([&](StationState& state) { state.scanner = scanner; });
    }
}

// Said once, so that nobody puts on a board that will not be written.
void BayLoop::TellStopping(const std::string& why) {
    stoppingTold_ = true;
    status_.Update([](StationState& state) { state.stopping = true; });
    view_->Notice("Stopping (" + why +
                  "): the writes in progress finish, new boards are not written.");
}

// Enter mode: a write on a bay whose port is there.
void BayLoop::StartIfPresent(Bay& bay) {
    if (!image_.Current()) {
        view_->BayEvent(BayAt(bay), "not written: " + NoImage());
    } else if (!PortPresent(bay.port)) {
        view_->BayEvent(BayAt(bay), "no such port, not written");
    } else if (!FollowDevice(bay)) {
        Refuse(bay);
    } else {
        Start(bay);
    }
}

// Whether the device that bay's port resolves to now is this station's to write (held, or none
// there); if not, bay.refused says who holds it.
bool BayLoop::FollowDevice(Bay& bay) {
    std::string message;
    if (locks_[bay.index]->Follow(message) == BayLockResult::Taken) {
        bay.refused.clear();
        return true;
    }
    bay.refused = message;
    return false;
}

// The board on bay is not written: another station holds its device.
void BayLoop::Refuse(const Bay& bay) {
    status_.Update([&](StationState& s) {
        BayStatus& status = s.bays[bay.index];
        status.state = BayState::Failed;
        status.status = bay.refused;
        status.since = std::chrono::system_clock::now();
    });
    view_->BayEvent(BayAt(bay), "not written: " + bay.refused);
}

// A write on bay, for the unit labelled unit (empty: none).
void BayLoop::Start(Bay& bay, const std::string& unit) {
    bay.armed = false;
    // The write's time counts from here: taking its values and making its image are part of it.
    const auto time = std::chrono::system_clock::now();
    const auto started = Clock::now();
    const std::shared_ptr<const LoadedImage> image = image_.Current();
    // Each value taken durably before the writer starts: never given twice, even after a crash.
    FieldValues values;
    if (!image->fields.empty() && !TakeValues(bay, *image, unit, values)) {
        return;
    }
    auto run = std::make_unique<WriteRun>();
    run->image = image;
    run->unit = unit;
    run->values = values;
    run->sha256 = image->sha256;
    if (scans_ && !unit.empty()) {
        scans_->Started(unit);
    }
    run->time = time;
    run->started = started;
    run->device = ReadUsbIdentity(bay.port);
    std::string path = run->image->paths[bay.index];
    std::string unready;
    if (!values.empty()) {
        path += ".unit";
        unready = UnitImage(*image, values, path, run->sha256);
    }
    if (unready.empty()) {
        run->child = ChildProcess::Start({"write", EVENTS_OPTION, "--port", bay.port, path},
                                         ChildProcess::Signals::Own);
    }
    status_.Update([&](StationState& state) {
        BayStatus& status = state.bays[bay.index];
        status.state = BayState::Writing;
        status.block = 0;
        status.blocks = run->image->plan.blockCount;
        status.unit = unit;
        status.since = run->time;
    });
    std::string told = unit.empty() ? "writing" : "writing unit " + unit;
    for (const auto& [name, value] : values) {
        told += (name == values.begin()->first ? ": " : ", ") + name + " " + value;
    }
    view_->BayEvent(BayAt(bay), told);
    if (!unready.empty()) {
        // The values are spent all the same: the record says they went to a failed write.
        run->stopped = OneLine(unready);
        run->processEnd.code = EXIT_INTERNAL;
        run->reportedExit = EXIT_INTERNAL;
        run->done = true;
    } else if (run->child) {
        try {
            WriteRun* r = run.get();
            run->reader = std::thread([this, r, index = bay.index] { Follow(*r, index); });
        } catch (const std::system_error&) {
            run->child->Stop();
            run->child.reset();  // waits for the writer to end
        }
    }
    if (!run->reader.joinable() && !run->done) {
        run->stopped = "cannot start a writer process";
        run->processEnd.code = EXIT_INTERNAL;
        run->reportedExit = EXIT_INTERNAL;
        run->done = true;
    }
    bay.run = std::move(run);
}

// The reader thread of one write: its events to their end.
void BayLoop::Follow(WriteRun& run, size_t index) {
    ReadLines(*run.child, [&](const std::string& line) { Take(run, index, line); });
    run.processEnd = run.child->Wait();
    run.done = true;
}

void BayLoop::Take(WriteRun& run, size_t index, const std::string& line) {
    // Anything that is no event (what a failing runtime printed) is kept as an explanation.
    const WriterEvent event = ParseEvent(line).value_or(MessageEvent{line});
    if (const auto* block = std::get_if<BlockEvent>(&event)) {
        run.acknowledged = block->acknowledged;
        status_.Update([&](StationState& state) { state.bays[index].block = block->acknowledged; });
    } else if (const auto* status = std::get_if<StatusEvent>(&event)) {
        run.status = status->status;
    } else if (const auto* message = std::get_if<MessageEvent>(&event)) {
        run.message += (run.message.empty() ? "" : " ") + OneLine(message->text);
    } else if (const auto* stopped = std::get_if<StoppedEvent>(&event)) {
        run.stopped = OneLine(stopped->text);
    } else if (const auto* exit = std::get_if<ExitEvent>(&event)) {
        run.reportedExit = exit->code;
    }
}

// The write on bay has ended: its record, its counts, what the operator sees.
void BayLoop::Finish(Bay& bay) {
    WriteRun& run = *bay.run;
    if (run.reader.joinable()) {
        run.reader.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
    std::string status;
    int exitCode = 0;
    if (cut_ && !(run.status && IsFinal(*run.status)) && run.stopped.empty()) {
        // Cut by the second stop request: the write did not end, so it failed.
        status = StatusText(ErrorStatusFor(run.image->plan.kind));
        exitCode = EXIT_WRITE_FAILED;
    } else {
        if (WriterDied(run.reportedExit, run.processEnd)) {
            run.status = ErrorStatusFor(run.image->plan.kind);  // whatever it showed last
        }
        status = run.status ? StatusText(*run.status) : run.stopped;
        std::string why;
        exitCode = WriterExitCode(run.reportedExit, run.processEnd, why);
        if (!why.empty()) {
            run.message += (run.message.empty() ? "" : " ") + why;
            if (status.empty()) {
                status = why;
            }
        }
    }
    const bool passed = exitCode == EXIT_OK;

    WriteRecord record;
    record.time = run.time;
    record.id = NewRecordId();
    record.host = host_;
    record.port = bay.port;
    record.bay = bay.name;
    record.image = run.image->name;
    record.sha256 = run.sha256;
    record.values = run.values;
    record.plan = run.image->plan;
    record.release = run.image->release;
    record.acknowledged = run.acknowledged;
    record.status = status;
    record.exitCode = exitCode;
    record.seconds = seconds;
    record.device = run.device;
    if (!run.unit.empty()) {
        record.unit = run.unit;
        if (scans_) {
            scans_->Ended(run.unit, passed);
        }
    }
    // The record is shown, published and counted only once the report has it on disk.
    bool kept = true;
    if (options_.records != nullptr) {
        std::string message, line;
        kept = options_.records->Add(record, message, line);
        if (!kept) {
            // A line whose records are lost stops taking boards.
            view_->Notice(message + " The station stops once the writes in progress end." +
                          (line.empty() ? "" : "\n" + line));
            recordLost_ = true;
        }
    }
    if (kept) {
        status_.AddRecord(nlohmann::ordered_json::parse(FormatRecord(record)));
    }

    const std::string reason = passed || run.message.empty() || run.message == status
                                   ? status
                                   : status + ": " + run.message;
    status_.Update([&](StationState& state) {
        BayStatus& b = state.bays[bay.index];
        b.state = passed ? BayState::Passed : BayState::Failed;
        b.status = reason;
        b.since = std::chrono::system_clock::now();
        (passed ? b.passed : b.failed) += 1;
        (passed ? state.passed : state.failed) += 1;
    });
    bay.run.reset();
    view_->BayEvent(BayAt(bay), passed ? "passed in " + SecondsText(seconds) : "failed: " + reason);
}

// The values of the fields of image for the unit on bay, taken; false when none can be, the bay
// then left unwritten and the reason said (once for a source run out, then on each bay).
bool BayLoop::TakeValues(Bay& bay, const LoadedImage& image, const std::string& unit,
                         FieldValues& values) {
    std::string why;
    bool out = false;
    const bool taken = values_.Take(image.fields, unit, values, why, &out);
    ShowValuesLeft();
    if (taken) {
        return true;
    }
    if (out && !valuesOutTold_) {
        valuesOutTold_ = true;
        view_->Notice("Unit values: " + why + ".");
    }
    if (scans_ && !unit.empty()) {
        scans_->Ended(unit, false);
    }
    status_.Update([&](StationState& s) {
        BayStatus& status = s.bays[bay.index];
        status.state = BayState::Failed;
        status.status = "not written: " + why;
        status.since = std::chrono::system_clock::now();
    });
    view_->BayEvent(BayAt(bay), "not written: " + why);
    return false;
}

void BayLoop::ShowValuesLeft() {
    const std::vector<ValuesLeft> left = values_.Left();
    status_.Update([&](StationState& state) {
        state.values.clear();
        for (const ValuesLeft& l : left) {
            state.values.push_back({l.name, l.source, l.left});
        }
    });
}

// Says once when the file on disk no longer holds the bytes loaded at start.
void BayLoop::CheckImageFile() {
    const std::string news = image_.FileNews();
    if (!news.empty()) {
        view_->Notice(news);
    }
}

// Why no board can be written now; empty when one can.
std::string BayLoop::NoImage() const {
    return image_.Current() ? std::string() : releases_->WaitingText();
}

BayStatus BayLoop::BayAt(const Bay& bay) {
    return status_.Snapshot().bays[bay.index];
}

void BayLoop::SetState(const Bay& bay, BayState state) {
    status_.Update([&](StationState& s) {
        s.bays[bay.index].state = state;
        s.bays[bay.index].since = std::chrono::system_clock::now();
        if (state == BayState::Waiting) {
            s.bays[bay.index].unit.clear();  // the unit went with its board
        }
    });
}

}  // namespace zorvane
