#include "station/station.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "image/image.h"
#include "multiwrite/child_process.h"
#include "multiwrite/image_copies.h"
#include "release/release_keeper.h"
#include "station/bay_lock.h"
#include "station/image_watch.h"
#include "station/port_presence.h"
#include "station/unit_labels.h"
#include "multiwrite/writer_events.h"
#include "records/record_id.h"
#include "records/host_name.h"
#include "records/sha256.h"
#include "records/unit_label.h"
#include "records/usb_identity.h"
#include "records/write_record.h"
#include "writer/exit_codes.h"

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

// The image the boards get: read from the file once, or a release taken; a write holds the one it
// began with until its record is made, whatever the station takes meanwhile.
struct LoadedImage {
    ImageCopies copies;
    std::vector<std::string> paths;  // one copy per bay
    std::string name;                // the file as given, or the release's name
    std::string sha256;
    ImagePlan plan{};
    std::optional<RecordRelease> release;
    std::optional<UtcSeconds> validUntil;  // a release's end, when it has one
};

// One write on one bay, as its writer process reports it. The reader thread alone fills it in
// until done is set; the station's thread reads it only after that.
struct WriteRun {
    std::shared_ptr<const LoadedImage> image;
    std::unique_ptr<ChildProcess> child;
    std::thread reader;
    std::chrono::system_clock::time_point time;
    Clock::time_point started;
    std::optional<UsbIdentity> device;  // the port's adapter, read as the write starts
    std::string unit;                   // the unit's label; empty for none
    std::optional<WriteStatus> status;
    uint32_t acknowledged = 0;
    std::string message;  // the writer's explanations, one line
    std::string stopped;  // why the writer ended before it had a status
    std::optional<int> reportedExit;
    ProcessEnd processEnd;
    std::atomic<bool> done{false};
};

struct Bay {
    size_t index = 0;
    std::string name;
    std::string port;
    bool armed = true;    // the next appearance (or Enter) starts a write
    std::string refused;  // why the device the port resolves to is not this station's to write
    std::optional<Clock::time_point> presentSince;
    std::unique_ptr<WriteRun> run;
};

}  // namespace

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
    return text;
}

class Station::Impl {
  public:
    Impl(const StationOptions& options, StationState initial)
        : options_(options), status_(std::move(initial)), host_(HostName()) {
        if (options_.unitScan) {
            labels_.emplace(options_.unitPattern, options_.unitRepeat);
        }
    }

    bool Prepare(int& exitCode, std::string& message) {
        if (options_.releases) {
            keeper_.emplace(options_.releases->keys, options_.releases->kept, options_.released);
            LoadKeptRelease();
        } else if (!LoadFile(exitCode, message)) {
            return false;
        }
        const auto now = std::chrono::system_clock::now();
        status_.Update([&](StationState& state) {
            state.started = now;
            for (const StationBay& given : options_.bays) {
                BayStatus bay;
                bay.name = given.name;
                bay.port = given.port;
                bay.blocks = image_ ? image_->plan.blockCount : 0;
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

    // The image file, read and judged once.
    bool LoadFile(int& exitCode, std::string& message) {
        auto loaded = std::make_shared<LoadedImage>();
        exitCode =
            loaded->copies.Make(options_.image, options_.bays.size(), loaded->paths, message);
        if (exitCode == EXIT_FILE_ERROR) {
            return false;
        }
        // Of the file's bytes as read here: the bytes every board gets.
        const std::optional<std::string> sha256 =
            Sha256Hex(ImageBuffer, loaded->copies.ImageBytes());
        const std::optional<ImagePlan> plan = ValidateImage();
        if (exitCode != EXIT_OK) {
            return false;
        }
        if (!plan) {
            message = StatusText(WriteStatus::InvalidImage);
            exitCode = EXIT_INVALID_IMAGE;
            return false;
        }
        if (!sha256) {
            message = "Cannot compute the SHA-256 of " + options_.image + ".";
            exitCode = EXIT_INTERNAL;
            return false;
        }
        if (!options_.released.empty()) {
            message = ReleaseMismatch(options_.image, sha256, options_.released);
            if (!message.empty()) {
                exitCode = EXIT_INVALID_IMAGE;
                return false;
            }
        }
        loaded->name = options_.image;
        loaded->sha256 = *sha256;
        loaded->plan = *plan;
        Use(std::move(loaded));
        return true;
    }

    // At start: the release kept from before, judged again; said once Run has a view.
    void LoadKeptRelease() {
        const std::string& topic = options_.releases->topic;
        status_.Update([&](StationState& state) {
            state.release.emplace();
            state.release->topic = topic;
        });
        const ReleaseKeeper::Result kept = keeper_->LoadKept(UtcSecondsNow());
        if (kept.outcome == ReleaseKeeper::Outcome::Refused) {
            RefuseRelease("The kept release " + options_.releases->kept + " is refused (" +
                          ReleaseRuleName(*kept.verdict.broken) + "): " + kept.verdict.reason +
                          ".");
        } else if (kept.outcome == ReleaseKeeper::Outcome::Expired) {
            const Release& kept = *keeper_->Current();
            RefuseRelease("The kept release " + kept.name + " expired at " +
                          FormatUtcSeconds(*kept.validUntil) + ExpiredWaiting());
        } else if (kept.outcome == ReleaseKeeper::Outcome::Taken) {
            std::shared_ptr<const LoadedImage> made;
            const std::string why = MakeImage(*keeper_->Current(), made);
            if (why.empty()) {
                Switch(std::move(made), "kept from before");
            } else {
                RefuseRelease("The kept release " + keeper_->Current()->name +
                              " is not written: " + why);
            }
        }
        if (!image_) {
            startNotices_.push_back("Waiting for a release on " + topic +
                                    ": no board is written until one is taken.");
        }
    }

    // The releases that came since the last tick, judged in order; between two boards.
    void FollowReleases() {
        if (!keeper_) {
            return;
        }
        for (const std::string& text : options_.releases->inbox->Take()) {
            if (text.empty()) {
                // A retained message cleared at the broker: no release offered, nothing to judge.
                Say("The release topic " + options_.releases->topic +
                    " was cleared; the station keeps writing " +
                    (image_ ? image_->name : std::string("nothing")) + ".");
                continue;
            }
            std::shared_ptr<const LoadedImage> made;
            const ReleaseKeeper::Result result =
                keeper_->Offer(text, UtcSecondsNow(),
                               [&](const Release& release) { return MakeImage(release, made); });
            const std::string keeps = "; the station keeps writing " +
                                      (image_ ? image_->name : std::string("nothing")) + ".";
            if (result.outcome == ReleaseKeeper::Outcome::Refused) {
                const std::optional<Release>& offered = result.verdict.release;
                RefuseRelease("Release " + (offered ? offered->name + " " : std::string()) +
                              "refused (" + ReleaseRuleName(*result.verdict.broken) +
                              "): " + result.verdict.reason + keeps);
            } else if (result.outcome == ReleaseKeeper::Outcome::Unready) {
                std::string why = result.unready;
                if (why.back() == '.') {
                    why.pop_back();  // the sentence goes on
                }
                RefuseRelease("Release " + result.verdict.release->name +
                              " is not written: " + why + keeps);
            } else if (result.outcome == ReleaseKeeper::Outcome::Taken) {
                if (!result.keepProblem.empty()) {
                    Say(result.keepProblem);
                }
                Switch(std::move(made), "taken from " + options_.releases->topic);
            }
        }
        if (image_ && image_->validUntil && UtcSecondsNow() >= *image_->validUntil) {
            StopExpiredRelease();
        }
    }

    // The release's time is over: the writes in progress finish with it, no board is started
    // with it again; the station waits for a newer release as at a start without one.
    void StopExpiredRelease() {
        const std::string text = "Release " + image_->name + " expired at " +
                                 FormatUtcSeconds(*image_->validUntil) + ExpiredWaiting();
        image_.reset();
        status_.Update([](StationState& state) {
            state.image = {};
            state.release->name.clear();
            state.release->sequence = 0;
            state.release->sha256.clear();
        });
        RefuseRelease(text);
    }

    std::string ExpiredWaiting() const {
        return ": no board is written with it; " + WaitingText() + ".";
    }

    // The bays' copies of release's image; why not, or empty.
    std::string MakeImage(const Release& release, std::shared_ptr<const LoadedImage>& made) {
        auto loaded = std::make_shared<LoadedImage>();
        std::string message;
        const int code = loaded->copies.Make(release.image, "release.bin", options_.bays.size(),
                                             loaded->paths, message);
        const std::optional<ImagePlan> plan = ValidateImage();
        if (code != EXIT_OK || !plan) {
            return code != EXIT_OK ? message : StatusText(WriteStatus::InvalidImage);
        }
        loaded->name = release.name;
        loaded->sha256 = release.sha256;
        loaded->plan = *plan;
        loaded->release = RecordRelease{release.name, release.sequence, release.sha256};
        loaded->validUntil = release.validUntil;
        made = std::move(loaded);
        return {};
    }

    // The release made becomes the image of every board started from now on.
    void Switch(std::shared_ptr<const LoadedImage> made, const std::string& how) {
        const RecordRelease release = *made->release;
        Use(std::move(made));
        const auto now = std::chrono::system_clock::now();
        status_.Update([&](StationState& state) {
            state.release->name = release.name;
            state.release->sequence = release.sequence;
            state.release->sha256 = release.sha256;
            state.release->since = now;
        });
        Say("Release " + release.name + " (sequence " + std::to_string(release.sequence) + ", " +
            how + "): every board started from now on gets it.");
    }

    void Use(std::shared_ptr<const LoadedImage> loaded) {
        image_ = std::move(loaded);
        const LoadedImage& image = *image_;
        status_.Update([&](StationState& state) {
            state.image = {image.name, image.sha256, image.plan, image.plan.byteCount};
        });
    }

    // On the console, the event lines, the state and the board's banner.
    void RefuseRelease(const std::string& text) {
        const auto now = std::chrono::system_clock::now();
        status_.Update([&](StationState& state) {
            state.release->refused = text;
            state.release->refusedTime = now;
        });
        if (view_) {
            ScanNotice(text);
        } else {
            startNotices_.push_back(text);
        }
    }

    // News before Run has a view waits for it.
    void Say(const std::string& text) {
        if (view_) {
            view_->Notice(text);
        } else {
            startNotices_.push_back(text);
        }
    }

    static UtcSeconds UtcSecondsNow() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    StationStatus& Status() { return status_; }

    // Before anything else: a bay in use by another station stops this one (exit 1).
    bool LockBays(int& exitCode, std::string& message) {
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

    int Run(StationView& view, StationInput& input) {
        view_ = &view;
        auto lastRefresh = Clock::now();
        uint64_t shownVersion = ~uint64_t{0};
        if (!keeper_) {
            imageWatch_ =
                std::make_unique<ImageWatch>(options_.image, image_->sha256, IMAGE_CHECK_INTERVAL);
        }
        for (const std::string& text : std::exchange(startNotices_, {})) {
            view.Notice(text);
        }
        bool inputEnded = false;
        for (;;) {
            const int stops = input.StopRequests();
            if (stops >= 2 && !cut_) {
                cut_ = true;
                for (auto& bay : bays_) {
                    if (bay->run) {
                        bay->run->child->Stop();
                    }
                }
            }
            int enters = 0;
            std::vector<std::string> scanned;
            if (labels_ && !inputEnded && !input.TakeLines(scanned)) {
                inputEnded = true;  // no more labels can come
            }
            if (std::optional<ScannerNews> news = input.TakeScannerNews()) {
                ShowScanner(*news);
            }
            if (options_.start == StationStart::Enter && !labels_ && !inputEnded) {
                enters = input.TakeEnters();
                if (enters < 0) {
                    inputEnded = true;  // no more boards can be announced
                    enters = 0;
                }
            }
            const bool counted = options_.count > 0 && status_.Snapshot().passed >= options_.count;
            const bool stopping = stops >= 1 || inputEnded || recordLost_ || counted;
            if (stopping && !stoppingTold_) {
                // Labels that can no longer come are a failure, not a day's end: a service
                // manager restarts a station that exits with an error.
                labelsEnded_ = labels_ && inputEnded && stops < 1 && !counted && !recordLost_;
                const std::string boards = std::to_string(options_.count) +
                                           (options_.count == 1 ? " board has" : " boards have");
                TellStopping(counted        ? boards + " passed"
                             : stops >= 1   ? "asked to stop"
                             : labelsEnded_ ? "standard input has ended: no label can come"
                             : inputEnded   ? "standard input has ended"
                                            : "a record was lost");
            }
            FollowReleases();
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
            if (labels_) {
                TakeScans(scanned, stopping);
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

    ~Impl() {
        // Only on a way out that did not finish the runs (an exception): end the writers.
        for (auto& bay : bays_) {
            if (bay->run) {
                bay->run->child->Stop();
                if (bay->run->reader.joinable()) {
                    bay->run->reader.join();
                }
            }
        }
    }

  private:
    bool AllIdle() const {
        for (const auto& bay : bays_) {
            if (bay->run) {
                return false;
            }
        }
        return true;
    }

    // Plug mode: a write once the port has stayed present for the settle time (settling
    // meanwhile), then nothing until it has gone.
    void Watch(Bay& bay, bool stopping) {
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
        // With --unit scan, GiveLabels starts it, in the order the boards appeared.
        if (now - *bay.presentSince >= options_.settle && !labels_ && image_) {
            Start(bay);
        }
    }

    // --unit scan: the lines scanned since the last tick, taken or refused; the queued labels
    // handed to the boards that wait, in the order the boards appeared.
    void TakeScans(const std::vector<std::string>& lines, bool stopping) {
        for (const std::string& line : lines) {
            const std::string label = LabelOfLine(line);
            if (label.empty()) {
                continue;
            }
            std::string refused;
            if (stopping) {
                const std::string problem = UnitLabelProblem(label);
                refused = problem.empty() ? "Label " + label + " refused: the station is stopping."
                                          : RefusedScan(label, problem);
            } else if (!image_) {
                refused = "Label " + label + " refused: " + WaitingText() + ".";
            } else if (options_.start == StationStart::Enter) {
                refused = labels_->Problem(label);
                if (refused.empty() && !StartWithLabel(label)) {
                    refused = "Label " + label +
                              " refused: no bay is free (every bay is writing or has no port).";
                }
            } else {
                refused = labels_->Scan(label);
                if (refused.empty()) {
                    // The operator's confirmation, and the log's trace of every scan.
                    view_->Notice("Label " + label + " queued for the next board.");
                }
            }
            if (!refused.empty()) {
                ScanNotice(refused);
            }
        }
        if (stopping) {
            const std::vector<std::string> dropped = labels_->Drop();
            if (!dropped.empty()) {
                std::string list;
                for (const std::string& label : dropped) {
                    list += (list.empty() ? "" : ", ") + label;
                }
                ScanNotice(
                    "The station is stopping: the labels that waited for a board are "
                    "dropped, their units not written: " +
                    list + ".");
            }
        } else if (options_.start == StationStart::Plug && image_) {
            GiveLabels();
        }
        ShowLabels();
    }

    // Enter mode: the first bay, in --port order, that is not writing and whose port is there.
    bool StartWithLabel(const std::string& label) {
        for (auto& bay : bays_) {
            if (!bay->run && PortPresent(bay->port) && FollowDevice(*bay)) {
                Start(*bay, label);
                return true;
            }
        }
        return false;
    }

    void GiveLabels() {
        std::vector<Bay*> waiting;
        for (auto& bay : bays_) {
            if (!bay->run && bay->armed && bay->presentSince) {
                waiting.push_back(bay.get());
            }
        }
        std::stable_sort(waiting.begin(), waiting.end(), [](const Bay* a, const Bay* b) {
            return *a->presentSince < *b->presentSince;
        });
        const auto now = Clock::now();
        size_t next = 0;  // the queued label this board gets, counted from the oldest
        for (Bay* bay : waiting) {
            const BayState state = BayAt(*bay).state;
            if (next < labels_->Queued()) {
                if (next == 0 && now - *bay->presentSince >= options_.settle) {
                    Start(*bay, labels_->Take());
                    continue;
                }
                ++next;
                if (state != BayState::Settling) {
                    SetState(*bay, BayState::Settling);
                }
            } else if (state != BayState::Scan) {
                SetState(*bay, BayState::Scan);
                view_->BayEvent(BayAt(*bay), "scan label");
            }
        }
    }

    // Only on a change: every update wakes the views.
    void ShowLabels() {
        const std::vector<std::string> queued(labels_->Queue().begin(), labels_->Queue().end());
        if (queued != shownLabels_) {
            shownLabels_ = queued;
            status_.Update([&](StationState& state) { state.labels = queued; });
        }
    }

    // A refused scan: on the console and on the board, for a while.
    void ScanNotice(const std::string& text) {
        view_->Notice(text);
        noticeShownUntil_ = Clock::now() + NOTICE_SHOWN;
        status_.Update([&](StationState& state) {
            state.notice = text;
            state.noticeTime = std::chrono::system_clock::now();
        });
    }

    // The scanner's news on the console and the board; its state on the board while it lasts.
    void ShowScanner(const ScannerNews& news) {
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
    void TellStopping(const std::string& why) {
        stoppingTold_ = true;
        status_.Update([](StationState& state) { state.stopping = true; });
        view_->Notice("Stopping (" + why +
                      "): the writes in progress finish, new boards are not written.");
    }

    // Enter mode: a write on a bay whose port is there.
    void StartIfPresent(Bay& bay) {
        if (!image_) {
            view_->BayEvent(BayAt(bay), "not written: " + WaitingText());
        } else if (!PortPresent(bay.port)) {
            view_->BayEvent(BayAt(bay), "no such port, not written");
        } else if (!FollowDevice(bay)) {
            Refuse(bay);
        } else {
            Start(bay);
        }
    }

    // Whether the device that bay's port resolves to now is this station's to write (held, or
    // none there); if not, bay.refused says who holds it.
    bool FollowDevice(Bay& bay) {
        std::string message;
        if (locks_[bay.index]->Follow(message) == BayLockResult::Taken) {
            bay.refused.clear();
            return true;
        }
        bay.refused = message;
        return false;
    }

    // The board on bay is not written: another station holds its device.
    void Refuse(const Bay& bay) {
        status_.Update([&](StationState& s) {
            BayStatus& status = s.bays[bay.index];
            status.state = BayState::Failed;
            status.status = bay.refused;
            status.since = std::chrono::system_clock::now();
        });
        view_->BayEvent(BayAt(bay), "not written: " + bay.refused);
    }

    // A write on bay, for the unit labelled unit (empty: none).
    void Start(Bay& bay, const std::string& unit = {}) {
        bay.armed = false;
        auto run = std::make_unique<WriteRun>();
        run->image = image_;
        run->unit = unit;
        if (labels_ && !unit.empty()) {
            labels_->Started(unit);
        }
        run->time = std::chrono::system_clock::now();
        run->started = Clock::now();
        run->device = ReadUsbIdentity(bay.port);
        run->child = ChildProcess::Start(
            {"write", EVENTS_OPTION, "--port", bay.port, run->image->paths[bay.index]},
            ChildProcess::Signals::Own);
        status_.Update([&](StationState& state) {
            BayStatus& status = state.bays[bay.index];
            status.state = BayState::Writing;
            status.block = 0;
            status.blocks = run->image->plan.blockCount;
            status.unit = unit;
            status.since = run->time;
        });
        view_->BayEvent(BayAt(bay), unit.empty() ? "writing" : "writing unit " + unit);
        if (run->child) {
            try {
                WriteRun* r = run.get();
                run->reader = std::thread([this, r, index = bay.index] { Follow(*r, index); });
            } catch (const std::system_error&) {
                run->child->Stop();
                run->child.reset();  // waits for the writer to end
            }
        }
        if (!run->reader.joinable()) {
            run->stopped = "cannot start a writer process";
            run->processEnd.code = EXIT_INTERNAL;
            run->reportedExit = EXIT_INTERNAL;
            run->done = true;
        }
        bay.run = std::move(run);
    }

    // The reader thread of one write: its events to their end.
    void Follow(WriteRun& run, size_t index) {
        ReadLines(*run.child, [&](const std::string& line) { Take(run, index, line); });
        run.processEnd = run.child->Wait();
        run.done = true;
    }

    void Take(WriteRun& run, size_t index, const std::string& line) {
        // Anything that is no event (what a failing runtime printed) is kept as an explanation.
        const WriterEvent event = ParseEvent(line).value_or(MessageEvent{line});
        if (const auto* block = std::get_if<BlockEvent>(&event)) {
            run.acknowledged = block->acknowledged;
            status_.Update(
                [&](StationState& state) { state.bays[index].block = block->acknowledged; });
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
    void Finish(Bay& bay) {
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
        record.sha256 = run.image->sha256;
        record.plan = run.image->plan;
        record.release = run.image->release;
        record.acknowledged = run.acknowledged;
        record.status = status;
        record.exitCode = exitCode;
        record.seconds = seconds;
        record.device = run.device;
        if (!run.unit.empty()) {
            record.unit = run.unit;
            if (labels_) {
                labels_->Ended(run.unit, passed);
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
        view_->BayEvent(BayAt(bay),
                        passed ? "passed in " + SecondsText(seconds) : "failed: " + reason);
    }

    // Says once when the file on disk no longer holds the bytes loaded at start.
    void CheckImageFile() {
        if (imageChangeTold_ || !imageWatch_) {
            return;
        }
        const ImageWatch::Finding finding = imageWatch_->Latest();
        if (finding == ImageWatch::Finding::Same) {
            return;
        }
        imageChangeTold_ = true;
        view_->Notice(options_.image +
                      (finding == ImageWatch::Finding::Changed ? " has changed on disk"
                                                               : " can no longer be read") +
                      "; every board still gets the image loaded at start (SHA-256 " +
                      image_->sha256 + ").");
    }

    std::string WaitingText() const {
        return "waiting for a release on " + options_.releases->topic;
    }

    BayStatus BayAt(const Bay& bay) { return status_.Snapshot().bays[bay.index]; }

    void SetState(const Bay& bay, BayState state) {
        status_.Update([&](StationState& s) {
            s.bays[bay.index].state = state;
            s.bays[bay.index].since = std::chrono::system_clock::now();
            if (state == BayState::Waiting) {
                s.bays[bay.index].unit.clear();  // the unit went with its board
            }
        });
    }

    const StationOptions options_;
    StationStatus status_;
    std::string host_;
    std::shared_ptr<const LoadedImage> image_;  // null while waiting for a first release
    std::optional<ReleaseKeeper> keeper_;       // following releases only
    std::vector<std::string> startNotices_;     // said once Run has a view
    std::vector<std::unique_ptr<Bay>> bays_;
    std::vector<std::unique_ptr<BayLock>> locks_;  // held until the station ends
    StationView* view_ = nullptr;
    bool cut_ = false;
    bool labelsEnded_ = false;  // stopped because standard input, the labels' source, ended
    bool recordLost_ = false;
    bool imageChangeTold_ = false;
    bool stoppingTold_ = false;
    std::unique_ptr<ImageWatch> imageWatch_;  // from the start of Run
    std::optional<UnitLabels> labels_;        // --unit scan only
    std::vector<std::string> shownLabels_;
    std::optional<Clock::time_point> noticeShownUntil_;
    std::optional<ScannerStatus> shownScanner_;
};

Station::Station(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Station::~Station() = default;

std::unique_ptr<Station> Station::Prepare(const StationOptions& options, int& exitCode,
                                          std::string& message) {
    auto impl = std::make_unique<Impl>(options, StationState{});
    if (!impl->LockBays(exitCode, message) || !impl->Prepare(exitCode, message)) {
        return nullptr;
    }
    return std::unique_ptr<Station>(new Station(std::move(impl)));
}

StationStatus& Station::Status() {
    return impl_->Status();
}

int Station::Run(StationView& view, StationInput& input) {
    return impl_->Run(view, input);
}

}  // namespace zorvane
