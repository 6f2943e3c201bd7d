#pragma once
// The bays' loop: each tick, the stop requests, Enter presses and scans taken, the releases
// followed, every bay's port looked at, a write started in a writer process of its own once a
// board has settled (and has its label), and a record made as each write ends. What the image
// is, which release is followed and how scans become labels are the parts it asks.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/bay_lock.h"
#include "station/board_image.h"
#include "station/release_follower.h"
#include "station/station.h"
#include "station/station_state.h"
#include "station/unit_scans.h"
#include "station/unit_values.h"

namespace zorvane {

class BayLoop final : ReleaseNews, ScanBays {
  public:
    explicit BayLoop(const StationOptions& options);
    ~BayLoop() override;

    // Before anything else: a bay in use by another station stops this one (exit 1).
    bool LockBays(int& exitCode, std::string& message);
    // The image file read and judged, or the kept release; the bays made.
    bool Prepare(int& exitCode, std::string& message);

    StationStatus& Status() { return status_; }

    int Run(StationView& view, StationInput& input);

  private:
    struct Bay;
    struct WriteRun;

    // ReleaseNews: news before Run has a view waits for it.
    void Say(const std::string& text) override;
    void Alert(const std::string& text) override;
    // ScanBays
    std::vector<WaitingBoard> Waiting() override;
    void Start(size_t bay, const std::string& label) override;
    bool StartOnFreeBay(const std::string& label) override;
    void Show(size_t bay, BayState state, const std::string& event) override;
    void Notice(const std::string& text) override;

    bool AllIdle() const;
    void Watch(Bay& bay, bool stopping);
    void ScanNotice(const std::string& text);
    void ShowScanner(const ScannerNews& news);
    void TellStopping(const std::string& why);
    void StartIfPresent(Bay& bay);
    bool FollowDevice(Bay& bay);
    void Refuse(const Bay& bay);
    void Start(Bay& bay, const std::string& unit = {});
    bool TakeValues(Bay& bay, const LoadedImage& image, const std::string& unit,
                    FieldValues& values);
    void ShowValuesLeft();
    void Follow(WriteRun& run, size_t index);
    void Take(WriteRun& run, size_t index, const std::string& line);
    void Finish(Bay& bay);
    void CheckImageFile();
    std::string NoImage() const;
    BayStatus BayAt(const Bay& bay);
    void SetState(const Bay& bay, BayState state);

    const StationOptions options_;
    StationStatus status_;
    std::string host_;
    BoardImage image_;
    UnitValues values_;
    bool valuesOutTold_ = false;
    std::optional<ReleaseFollower> releases_;  // following releases only
    std::optional<UnitScans> scans_;           // --unit scan only
    std::vector<std::string> startNotices_;    // said once Run has a view
    std::vector<std::unique_ptr<Bay>> bays_;
    std::vector<std::unique_ptr<BayLock>> locks_;  // held until the station ends
    StationView* view_ = nullptr;
    bool cut_ = false;
    bool labelsEnded_ = false;  // stopped because standard input, the labels' source, ended
    bool recordLost_ = false;
    bool stoppingTold_ = false;
    std::optional<std::chrono::steady_clock::time_point> noticeShownUntil_;
    std::optional<ScannerStatus> shownScanner_;
};

}  // namespace zorvane
